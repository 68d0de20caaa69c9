/*
 * Wraps one non-blocking IPv4 datagram descriptor, with -1 standing for closed. Open comes first;
 * a receiver then waits for readability with a time limit and reads a single datagram per call.
 * Addresses are in host byte order everywhere outside the system calls, and the detail helpers
 * convert at that border.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/UdpSocket_posix.h"

namespace platform {

namespace detail {

SocketWait WaitFdReadable(int fd, int timeoutMs) {
    pollfd entry{};
    entry.fd = fd;
    entry.events = POLLIN;
    // poll takes a negative time-out as endless, so it is turned into an immediate check to keep
    // every wait bounded.
    int result = ::poll(&entry, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (result > 0) {
        // poll also reports errors and hang-ups that were not asked for; without POLLIN these
        // count as a failure.
        return (entry.revents & POLLIN) ? SocketWait::Readable : SocketWait::Failed;
    }
    // A signal that interrupts the wait looks like a time-out, so the caller just goes round its
    // loop again, possibly sooner than timeoutMs.
    if (result == 0 || errno == EINTR) {
        return SocketWait::TimedOut;
    }
    return SocketWait::Failed;
}

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& address) {
    return Ipv4Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

}  // namespace detail

bool ParseIpv4(std::string_view text, uint32_t* address) {
    if (text.empty() || text.size() > 15) {
        return false;
    }
    char buffer[16] = {};
    std::memcpy(buffer, text.data(), text.size());
    in_addr parsed{};
    if (::inet_pton(AF_INET, buffer, &parsed) != 1) {
        return false;
    }
    *address = ntohl(parsed.s_addr);
    return true;
}

// Takes the bytes from the top down: 0x7F000001 gives 127, 0, 0 and 1.
std::string FormatIpv4(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

UdpSocket::~UdpSocket() {
    Close();
}

bool UdpSocket::Open() {
    // Opening again drops the earlier descriptor instead of leaking it.
    Close();
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return m_fd >= 0;
}

void UdpSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Makes a second Close, such as the destructor's, do nothing; otherwise it could close a
        // descriptor number the system has since reused.
        m_fd = -1;
    }
}

bool UdpSocket::Bind(const Ipv4Endpoint& local) {
    sockaddr_in address = detail::ToSockaddr(local);
    return ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// Asks the system, which is how a caller learns the port chosen after binding to port 0.
uint16_t UdpSocket::LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool UdpSocket::SendTo(const uint8_t* data, size_t size, const Ipv4Endpoint& to) {
    sockaddr_in address = detail::ToSockaddr(to);
    ssize_t sent = ::sendto(m_fd, data, size, MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    return sent >= 0 && static_cast<size_t>(sent) == size;
}

SocketWait UdpSocket::WaitReadable(int timeoutMs) const {
    if (m_fd < 0) {
        return SocketWait::Failed;
    }
    return detail::WaitFdReadable(m_fd, timeoutMs);
}

int UdpSocket::ReceiveFrom(uint8_t* buffer, size_t capacity, Ipv4Endpoint* from) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ssize_t received = ::recvfrom(m_fd, buffer, capacity, MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&address), &length);
    // Zero is a valid result, an empty datagram, so only negative values mean that nothing was
    // read.
    if (received < 0) {
        return -1;
    }
    if (from) {
        *from = detail::FromSockaddr(address);
    }
    return static_cast<int>(received);
}

}  // namespace platform
