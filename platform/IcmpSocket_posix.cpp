/*
 * Wraps one raw IPv4 ICMP descriptor in calls that do not block on sending or reading, and folds
 * errno into a few results. Open comes first, since the other calls use the descriptor it stores.
 * WaitReadable is the one place to sleep; Receive may still find nothing afterwards and then says
 * WouldBlock.
 */
#include "platform/IcmpSocket.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/UdpSocket_posix.h"

namespace platform {

IcmpSocket::~IcmpSocket() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool IcmpSocket::Open() {
    // A second call keeps the descriptor already held, so opening again leaks nothing.
    if (m_fd < 0) {
        m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    return m_fd >= 0;
}

bool IcmpSocket::SetTimeToLive(int ttl) {
    return ::setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl)) == 0;
}

IcmpSend IcmpSocket::SendTo(const uint8_t* data, size_t size, uint32_t address) {
    sockaddr_in target = detail::ToSockaddr(Ipv4Endpoint{address, 0});
    ssize_t sent = ::sendto(m_fd, data, size, MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    // A short count is reported as Failed. errno is looked at only after a negative result, as it
    // has no meaning otherwise.
    if (sent >= 0 && static_cast<size_t>(sent) == size) {
        return IcmpSend::Sent;
    }
    return (sent < 0 && errno == ENETUNREACH) ? IcmpSend::NetworkUnreachable : IcmpSend::Failed;
}

SocketWait IcmpSocket::WaitReadable(int timeoutMs) const {
    if (m_fd < 0) {
        return SocketWait::Failed;
    }
    return detail::WaitFdReadable(m_fd, timeoutMs);
}

IcmpReceive IcmpSocket::Receive(uint8_t* buffer, size_t capacity, size_t* size, uint32_t* from) {
    sockaddr_in source{};
    socklen_t length = sizeof(source);
    ssize_t received = ::recvfrom(m_fd, buffer, capacity, MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&source), &length);
    if (received < 0) {
        // An interrupted read counts as nothing pending, so the caller can simply wait again.
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? IcmpReceive::WouldBlock
                                                                           : IcmpReceive::Failed;
    }
    *size = static_cast<size_t>(received);
    *from = detail::FromSockaddr(source).address;
    return IcmpReceive::Received;
}

}  // namespace platform
