/*
 * Runs an HTTP proxy for tests that connects only to loopback destinations. The listener gives
 * each client connection its own thread, where Serve reads request heads one after another,
 * records them and checks the login. A CONNECT request becomes a raw tunnel and a request with an
 * absolute URI is rewritten and sent on; in both cases Relay then copies bytes until a side ends
 * or the server stops. Only a 407 answer leaves the connection open for another request. The
 * recorded requests are shared with the test's threads under m_mutex.
 */
#include "tools/testserver/TestProxyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "platform/AsciiCase.h"
#include "tools/testserver/ReadLoop.h"

namespace {

// Bounds what ReadHead collects from a client that never sends the blank line.
constexpr size_t kHeadLimit = 65536;

// Cuts spaces and tabs at both ends and a carriage return at the end. Text of only spaces and tabs
// gives an empty string.
std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

std::string Base64(const std::string& text) {
    // EVP_EncodeBlock writes four characters for every three bytes begun, and a terminating NUL,
    // hence the extra one. Eight bytes need 4 * (10 / 3) + 1 = 13; the returned length, 12, leaves
    // out the NUL, which the resize drops.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send may take only part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SendAll(int fd, const std::string& text) {
    return SendAll(fd, text.data(), text.size());
}

// extraHeaders must bring its own CR LF after each line. The length counts the newline added to
// the reason, so "Forbidden" gives 10.
std::string Answer(int status, const char* reason, const std::string& extraHeaders = "") {
    const std::string body = std::string(reason) + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
           "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A request's head: the request line's parts and the header lines, names in lower case.
struct Head {
    std::string method;
    std::string target;
    // Keeps order, spelling and repeated names for forwarding, while headers is for lookups and
    // holds the last value of a repeated name.
    std::vector<std::pair<std::string, std::string>> lines;  // as sent
    std::map<std::string, std::string> headers;

    bool Parse(const std::string& text) {
        size_t lineEnd = text.find("\r\n");
        const std::string requestLine = text.substr(0, lineEnd);
        const size_t space = requestLine.find(' ');
        const size_t space2 = requestLine.find(' ', space + 1);
        // Both spaces are needed to cut out the method and the target. If the first is missing,
        // the second search merely starts again at 0, and the test here still refuses the line.
        if (space == std::string::npos || space2 == std::string::npos) {
            return false;
        }
        method = requestLine.substr(0, space);
        target = requestLine.substr(space + 1, space2 - space - 1);
        // Each turn starts just past the previous CR LF. The blank line that ends the head gives
        // an empty line without a colon, which is skipped, and then lineEnd + 2 equals the size
        // and the loop stops.
        while (lineEnd != std::string::npos && lineEnd + 2 < text.size()) {
            const size_t start = lineEnd + 2;
            lineEnd = text.find("\r\n", start);
            const std::string line = text.substr(start, lineEnd - start);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                lines.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
                headers[AsciiLower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
            }
        }
        return true;
    }
};

// "host:port" of an absolute URI and its path; false for any other target.
bool SplitAbsoluteUri(const std::string& target, std::string& destination, std::string& path) {
    const std::string scheme = "http://";
    if (AsciiLower(target.substr(0, scheme.size())) != scheme) {
        return false;
    }
    // After the scheme, "localhost:8080/a?b" splits into "localhost:8080" and "/a?b". Without a
    // slash the rest is all destination and the path is "/"; without a port, 80 is added.
    const size_t slash = target.find('/', scheme.size());
    destination = target.substr(scheme.size(), slash - scheme.size());
    path = slash == std::string::npos ? "/" : target.substr(slash);
    if (destination.find(':') == std::string::npos) {
        destination += ":80";
    }
    return !destination.empty();
}

// The address of a destination "host:port" on loopback ("localhost" or 127.0.0.0/8); false for
// any other destination: the proxy never reaches off this machine.
bool LoopbackAddressOf(const std::string& destination, sockaddr_in& address) {
    const size_t colon = destination.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string host = AsciiLower(destination.substr(0, colon));
    const int port = std::atoi(destination.substr(colon + 1).c_str());
    // inet_pton reads only dotted numbers and looks up no names, so this one name is translated by
    // hand.
    if (host == "localhost") {
        host = "127.0.0.1";
    }
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The top byte in host order must be 127. A port that is not a number comes out of atoi as 0
    // and is refused; 70000 is cut to 4464 in the cast above, but the range test on the uncut
    // value refuses it.
    return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1 &&
           (ntohl(address.sin_addr.s_addr) >> 24) == 127 && port > 0 && port <= 65535;
}

}  // namespace

// The state of one client connection, kept across its requests. The descriptor belongs to the
// listener, which closes it.
struct TestProxyServer::Client {
    int fd = -1;
    std::string buffer;  // bytes read and not used yet

    // May read past the blank line; what follows it stays in buffer as the start of a body, a
    // tunnel's data or the next request.
    bool ReadHead() { return ReadUntil(buffer, Reader(), "\r\n\r\n", kHeadLimit); }

    // Drops a request body of length bytes (the part already read included).
    bool SkipBody(size_t length) {
        if (!ReadCount(buffer, Reader(), length)) {
            return false;
        }
        buffer.erase(0, length);
        return true;
    }

    ConnectionRead Reader() const {
        // Copies the descriptor, so the reader does not depend on the Client object. recv's 0 for
        // an ended connection and -1 for an error both stop the read loop.
        return [fd = fd](char* data, size_t size) {
            return static_cast<long>(recv(fd, data, size, 0));
        };
    }
};

TestProxyServer::TestProxyServer(Options options) : m_options(std::move(options)) {}

TestProxyServer::~TestProxyServer() {
    // Joins the connection threads first, because they use this object's members through the
    // handler.
    Stop();
}

bool TestProxyServer::Start() {
    // Port 0 asks for a free port; Url reports the one obtained, so it is meaningful only after
    // Start succeeds.
    return m_listener.Start(m_options.address, 0, [this](int fd) { Serve(fd); });
}

void TestProxyServer::Stop() {
    m_listener.Stop();
}

std::string TestProxyServer::Url(const std::string& login) const {
    return "http://" + (login.empty() ? std::string() : login + "@") + m_options.address + ":" +
           std::to_string(m_listener.port());
}

std::vector<ProxiedRequest> TestProxyServer::Requests() const {
    // Returns a copy made under the lock, since connection threads may be adding records at the
    // same time.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void TestProxyServer::Serve(int fd) {
    Client client;
    client.fd = fd;
    while (!m_listener.stopping() && HandleOne(client)) {
    }
}

bool TestProxyServer::HandleOne(Client& client) {
    if (!client.ReadHead()) {
        return false;
    }
    // ReadHead succeeded, so the marker is present; the 4 takes its own characters into the head.
    const size_t headEnd = client.buffer.find("\r\n\r\n") + 4;
    Head head;
    const bool parsed = head.Parse(client.buffer.substr(0, headEnd));
    client.buffer.erase(0, headEnd);
    if (!parsed) {
        SendAll(client.fd, Answer(400, "Bad Request"));
        return false;
    }
    // Counts as authorized when no login is configured.
    ProxiedRequest record{head.method, head.target, true};
    if (!m_options.login.empty()) {
        // A missing header reads as an empty string and so never matches.
        record.authorized =
            head.headers["proxy-authorization"] == "Basic " + Base64(m_options.login);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before any refusal below, so a test sees both the request answered with 407 and
        // its repeat.
        m_requests.push_back(record);
    }
    const bool tunnel = head.method == "CONNECT";
    if (!record.authorized) {
        // Keep-alive, as real proxies do: the client sends the request again with its login.
        const size_t body =
            tunnel ? 0 : static_cast<size_t>(std::atoll(head.headers["content-length"].c_str()));
        // The body must be dropped, or its bytes would be read as the next request's head. A body
        // with a transfer encoding has no length to skip by, so the connection ends instead.
        return SendAll(client.fd, Answer(407, "Proxy Authentication Required",
                                         "Proxy-Authenticate: Basic realm=\"kxtest\"\r\n")) &&
               head.headers.count("transfer-encoding") == 0 && client.SkipBody(body);
    }
    if (tunnel && m_options.connectStatus != 0) {
        SendAll(client.fd, Answer(m_options.connectStatus, "Tunnel Refused"));
        return false;
    }
    std::string destination = head.target;
    std::string path;
    // A CONNECT target is already "host:port" and is used as it stands.
    if (!tunnel && !SplitAbsoluteUri(head.target, destination, path)) {
        SendAll(client.fd, Answer(400, "Bad Request"));
        return false;
    }
    sockaddr_in address{};
    if (!LoopbackAddressOf(destination, address)) {
        SendAll(client.fd, Answer(403, "Forbidden"));
        return false;
    }
    const int server = ConnectUpstream(address);
    if (server < 0) {
        SendAll(client.fd, Answer(502, "Bad Gateway"));
        return false;
    }
    bool sent = true;
    if (tunnel) {
        sent = SendAll(client.fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    } else {
        std::string request = head.method + " " + path + " HTTP/1.1\r\n";
        for (const auto& [name, value] : head.lines) {
            const std::string lower = AsciiLower(name);
            // These headers concern only the hop between client and proxy. The server gets
            // "Connection: close" instead, so it ends the connection after its answer, and that
            // end is what finishes Relay.
            if (lower != "proxy-authorization" && lower != "proxy-connection" &&
                lower != "connection") {
                request += name + ": " + value + "\r\n";
            }
        }
        sent = SendAll(server, request + "Connection: close\r\n\r\n");
    }
    if (sent) {
        // The buffer holds what the client sent after the head, such as the first part of a body.
        Relay(client.fd, server, client.buffer);
    }
    close(server);
    return false;
}

int TestProxyServer::ConnectUpstream(const sockaddr_in& address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    const int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    // Registers the socket so that Stop can shut it down while Relay is blocked on it. A refusal
    // means the server is already stopping, and the socket is closed here; otherwise the caller
    // closes it.
    if (!m_listener.Keep(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

void TestProxyServer::Relay(int clientFd, int serverFd, const std::string& clientLeftover) {
    // These bytes came before anything still in the client's socket, so they must go to the server
    // first.
    if (!clientLeftover.empty() && !SendAll(serverFd, clientLeftover)) {
        return;
    }
    char chunk[65536];
    bool clientOpen = true;
    while (!m_listener.stopping()) {
        // poll ignores a negative descriptor. Once the client has ended, its socket would report
        // readable on every call and spin the loop, so it is masked with -1. The third entry wakes
        // the wait, which has no timeout, when Stop begins.
        pollfd fds[3] = {{serverFd, POLLIN, 0},
                         {clientOpen ? clientFd : -1, POLLIN, 0},
                         {m_listener.stopFd(), POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 || fds[2].revents) {
            break;
        }
        if (fds[0].revents) {
            const ssize_t n = recv(serverFd, chunk, sizeof(chunk), 0);
            if (n <= 0 || !SendAll(clientFd, chunk, static_cast<size_t>(n))) {
                break;
            }
        }
        if (fds[1].revents) {
            const ssize_t n = recv(clientFd, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                // The client is done sending; the server's answer may still be on its way.
                shutdown(serverFd, SHUT_WR);
                clientOpen = false;
            } else if (!SendAll(serverFd, chunk, static_cast<size_t>(n))) {
                break;
            }
        }
    }
    m_listener.Release(serverFd);
}
