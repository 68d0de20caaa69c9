// The listening half of the fixture servers: a socket on a loopback address, an accept thread,
// and a thread per connection that runs the server's handler; Stop shuts every connection
// down and joins every thread, so a server's handler never outlives it.
//
// Threads: Start and Stop from the owner's thread; the rest from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackListener {
public:
    // Serves one accepted connection until it ends or stopping(); the listener closes it.
    using Handler = std::function<void(int fd)>;

    LoopbackListener() = default;
    ~LoopbackListener() { Stop(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Listens on address:port (0: a free one) and serves each connection with handler; false
    // when the address cannot be had.
    bool Start(const std::string& address, int port, Handler handler);
    // Raises stopping(), shuts every connection and every fd kept down, and joins every
    // thread. Idempotent.
    void Stop();

    int port() const { return m_port; }
    bool stopping() const { return m_stopping; }
    // Readable once Stop begins: for a handler's poll over sockets of its own.
    int stopFd() const { return m_wakePipe[0]; }
    // Another socket of a handler's, shut down by Stop like the connections; false (and the
    // caller closes it) when the listener is stopping already.
    bool Keep(int fd);
    void Release(int fd);

private:
    void AcceptLoop();

    Handler m_handler;
    int m_listenFd = -1;
    int m_port = 0;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_acceptThread;
    std::atomic<bool> m_stopping{false};

    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::vector<int> m_openFds;  // connections and kept sockets
};
