// IPv4 datagram sockets: what stands in for the Windows socket library's UDP socket with a
// read event. Waits are bounded by the caller's time-out, so a worker that waits in short
// steps can look at its stop request between them.
//
// A socket belongs to one thread at a time; nothing here is shared. The descriptor is closed
// by the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// An IPv4 address (host byte order: 127.0.0.1 is 0x7F000001) and a port.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

// Dotted-quad text to an address; false for anything else (no name lookups).
bool ParseIpv4(std::string_view text, uint32_t* address);
// "%d.%d.%d.%d" of the address.
std::string FormatIpv4(uint32_t address);

enum class SocketWait { Readable, TimedOut, Failed };

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Opens a non-blocking UDP socket; false when the system refuses.
    bool Open();
    bool IsOpen() const { return m_fd >= 0; }
    void Close();
    // Binds to the endpoint (port 0: any free port). For servers in tests.
    bool Bind(const Ipv4Endpoint& local);
    // The bound port, 0 when unknown.
    uint16_t LocalPort() const;

    // Sends one datagram; false unless all of it was handed to the system.
    bool SendTo(const uint8_t* data, size_t size, const Ipv4Endpoint& to);
    // Waits at most timeoutMs for a datagram to read.
    SocketWait WaitReadable(int timeoutMs) const;
    // Reads one pending datagram without blocking: its size (cut to capacity), or -1 when
    // none is pending or the read failed.
    int ReceiveFrom(uint8_t* buffer, size_t capacity, Ipv4Endpoint* from);

private:
    int m_fd = -1;
};

}  // namespace platform
