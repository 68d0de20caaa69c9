/*
 * Runs an accept thread that gives each accepted connection a thread of its own for the handler.
 * Open sockets are listed in m_openFds under m_mutex, so that Stop can shut them down and unblock
 * their threads. A pipe wakes whoever waits in poll. Stop raises the flag, wakes the accept
 * thread, joins it, then joins the connection threads.
 */
#include "tools/testserver/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

bool LoopbackListener::Start(const std::string& address, int port, Handler handler) {
    // Applies to the whole process: writing to a connection the peer has closed then returns an
    // error instead of ending the program.
    signal(SIGPIPE, SIG_IGN);
    m_handler = std::move(handler);
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr);
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof(socketAddress)) != 0 ||
        listen(m_listenFd, 64) != 0 || pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    socklen_t length = sizeof(socketAddress);
    // With port 0 the system picks a free port, which is read back here for port().
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&socketAddress), &length);
    m_port = ntohs(socketAddress.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void LoopbackListener::Stop() {
    if (!m_acceptThread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex that guards m_openFds, so a new socket is either in the list for
        // this loop or its owner sees the flag.
        m_stopping = true;
        for (int fd : m_openFds) {
            // shutdown wakes a blocked recv but leaves the descriptor open; the thread that owns
            // it closes it.
            shutdown(fd, SHUT_RDWR);
        }
    }
    // AcceptLoop never reads this byte, so the pipe stays readable for handlers polling stopFd()
    // too.
    const char byte = 1;
    (void)!write(m_wakePipe[1], &byte, 1);
    m_acceptThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The threads are joined outside the lock because each one needs m_mutex in Release before
        // it can end.
        connections.swap(m_connections);
    }
    for (std::thread& connection : connections) {
        connection.join();
    }
    close(m_listenFd);
    close(m_wakePipe[0]);
    close(m_wakePipe[1]);
    m_listenFd = -1;
}

bool LoopbackListener::Keep(int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) {
        return false;
    }
    m_openFds.push_back(fd);
    return true;
}

void LoopbackListener::Release(int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
}

void LoopbackListener::AcceptLoop() {
    while (true) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents || m_stopping) {
            return;
        }
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // The tail of each response must not wait for the client's delayed ACK: keep-alive
        // block after block would otherwise pay 40 ms each.
        const int noDelay = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            close(fd);  // Stop has shut the others down already
            return;
        }
        m_openFds.push_back(fd);
        // Release comes before close: once closed, the number may be reused, and Stop could shut
        // down an unrelated socket.
        m_connections.emplace_back([this, fd] {
            m_handler(fd);
            Release(fd);
            close(fd);
        });
    }
}
