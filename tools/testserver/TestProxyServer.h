// A forward HTTP proxy for tests, on one loopback address: absolute-URI requests ("GET
// http://host:port/path") and CONNECT tunnels, to destinations on loopback only ("localhost" and
// 127.0.0.0/8 addresses; any other destination is refused with 403, so nothing leaves the
// machine). With a login set it answers 407 (Basic) to every request without that login, as a
// proxy that asks for one does. It records every request it receives.
//
// Each relayed request gets a connection of its own to the server ("Connection: close" is sent
// upstream), and the client's connection ends with it. Every wait ends at once when the proxy
// stops. Thread-safe: tests configure and read it from their own thread while it serves.
#pragma once

#include <netinet/in.h>

#include <mutex>
#include <string>
#include <vector>

#include "tools/testserver/LoopbackListener.h"

struct ProxiedRequest {
    std::string method;
    std::string target;       // "http://host:port/path" or "host:port" for CONNECT
    bool authorized = false;  // it carried the login, or none was asked for
};

class TestProxyServer {
public:
    struct Options {
        std::string address = "127.0.0.1";
        // "user:password" to ask for (Basic); empty: no login.
        std::string login;
        // A status other than 0 answers every CONNECT with it (a proxy that refuses tunnels).
        int connectStatus = 0;
    };

    explicit TestProxyServer(Options options);
    TestProxyServer() : TestProxyServer(Options{}) {}
    ~TestProxyServer();
    TestProxyServer(const TestProxyServer&) = delete;
    TestProxyServer& operator=(const TestProxyServer&) = delete;

    bool Start();
    void Stop();

    int port() const { return m_listener.port(); }
    // "http://127.0.0.1:PORT", with "user:password@" before the address when login is given.
    std::string Url(const std::string& login = "") const;

    std::vector<ProxiedRequest> Requests() const;

private:
    struct Client;

    void Serve(int fd);
    // One request of the client; false when the connection ends with it.
    bool HandleOne(Client& client);
    // Moves bytes both ways until either side closes or the proxy stops.
    void Relay(int clientFd, int serverFd, const std::string& clientLeftover);
    // A connection to the server at address; -1 when it fails or the proxy stops.
    int ConnectUpstream(const sockaddr_in& address);

    Options m_options;
    mutable std::mutex m_mutex;
    std::vector<ProxiedRequest> m_requests;
    // Last: the connections' threads end before the members they use go.
    LoopbackListener m_listener;
};
