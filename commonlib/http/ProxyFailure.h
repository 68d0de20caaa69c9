// Why a transfer through a proxy failed, as far as the proxy is to blame: a policy, a pure
// function of what the transfer ended with. The engine goes direct once after a proxy that
// cannot be reached or refuses the tunnel, and ends the request at once when the proxy asks
// for a login (going direct would not pass a proxy the network requires, and asking again
// without a login only gets the same answer). Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

enum class ProxyFailure {
    kNone,         // the proxy did its part (the failure, if any, is the server's or the path's)
    kUnresolved,   // the proxy's host name does not resolve
    kUnreachable,  // no connection to the proxy
    kRefused,      // the proxy refused the tunnel (an error status to CONNECT) or its handshake
    kLogin,        // the proxy asks for a login (407): none was given, or it refused the one given
};

// What a transfer through a proxy ended with.
struct ProxyAttempt {
    int32_t curlCode = 0;     // the transfer's result (CURLcode)
    int32_t connectCode = 0;  // the proxy's answer to CONNECT, 0 when none came
    int32_t httpStatus = 0;   // the last response's status, 0 when none came
    bool connected = false;   // a connection (to the proxy) was made
};

ProxyFailure ClassifyProxyFailure(const ProxyAttempt& attempt);

// The cause for logs and records, naming what failed ("could not connect", "CONNECT answered
// 403", "no login for it", ...); empty for kNone.
std::string ProxyFailureCause(ProxyFailure failure, const ProxyAttempt& attempt, bool hadLogin);
