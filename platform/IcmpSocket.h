// Raw ICMP sockets for the ping and trace route probes. Opening one needs root (on Windows
// raw sockets need administrator rights); without it Open fails and the probes report that
// as time-outs. What is received is the whole IP packet, header first.
//
// A socket belongs to one thread at a time. The descriptor is closed by the destructor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/UdpSocket.h"

namespace platform {

enum class IcmpSend { Sent, NetworkUnreachable, Failed };
enum class IcmpReceive { Received, WouldBlock, Failed };

class IcmpSocket {
public:
    IcmpSocket() = default;
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    // Opens a non-blocking raw ICMP socket; false without the rights or on any failure.
    bool Open();
    bool IsOpen() const { return m_fd >= 0; }
    // The time-to-live of the datagrams sent from now on.
    bool SetTimeToLive(int ttl);

    IcmpSend SendTo(const uint8_t* data, size_t size, uint32_t address);
    SocketWait WaitReadable(int timeoutMs) const;
    // Reads one pending IP packet without blocking, cut to capacity; *size and *from are set
    // when a packet was read.
    IcmpReceive Receive(uint8_t* buffer, size_t capacity, size_t* size, uint32_t* from);

private:
    int m_fd = -1;
};

}  // namespace platform
