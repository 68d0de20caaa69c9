// Logins for proxies that ask for one, typed by the person in the window: held in this
// process's memory only, never written anywhere, and never logged (only the proxy's
// "host:port" is). Every copy's bytes are overwritten when it is replaced or destroyed, the
// process's own logins at the latest when the process ends, so freed memory keeps none. A login
// in the proxy's URL takes precedence; these serve a proxy whose URL has none.
//
// Threads: any (one lock); the engine reads them on the main thread when a transfer is set up.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

// A user and password whose bytes are wiped (WipeSecret, SecretWipe.h) when it is destroyed,
// replaced or moved from.
struct ProxyLogin {
    std::string user;
    std::string password;

    ProxyLogin() = default;
    ProxyLogin(std::string typedUser, std::string typedPassword);
    ProxyLogin(const ProxyLogin& other) = default;
    ProxyLogin(ProxyLogin&& other) noexcept;
    ProxyLogin& operator=(const ProxyLogin& other);
    ProxyLogin& operator=(ProxyLogin&& other) noexcept;
    ~ProxyLogin();

private:
    void Wipe();
};

class CProxyLogins {
public:
    // The login for the proxy at authority ("host:port", ProxyAuthority), replacing any given
    // before.
    void Set(const std::string& authority, ProxyLogin login);
    std::optional<ProxyLogin> Find(const std::string& authority) const;

    // A proxy asked for a login that its URL lacks, or refused the one typed for it.
    void NoteAsked(const std::string& authority);
    // The proxy that asked last, once: empty when none has asked since the last call.
    std::string TakeAsked();

private:
    mutable std::mutex m_lock;
    std::map<std::string, ProxyLogin> m_logins;
    std::string m_asked;
};

// The process's logins.
CProxyLogins& ProxyLogins();
