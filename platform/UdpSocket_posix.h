// Shared by the datagram socket implementations of this folder (UDP and raw ICMP).
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "platform/UdpSocket.h"

namespace platform::detail {

SocketWait WaitFdReadable(int fd, int timeoutMs);
sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint);
Ipv4Endpoint FromSockaddr(const sockaddr_in& address);

}  // namespace platform::detail
