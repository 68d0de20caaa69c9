#include "commonlib/http/ProxyFailure.h"

#include <curl/curl.h>

namespace {

constexpr int32_t kProxyLoginStatus = 407;

}  // namespace

ProxyFailure ClassifyProxyFailure(const ProxyAttempt& attempt) {
    if (attempt.connectCode == kProxyLoginStatus || attempt.httpStatus == kProxyLoginStatus) {
        return ProxyFailure::kLogin;
    }
    switch (attempt.curlCode) {
        case CURLE_OK:
            return ProxyFailure::kNone;
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ProxyFailure::kUnresolved;
        case CURLE_COULDNT_CONNECT:
            // Through a proxy, the only connection the client makes is to the proxy.
            return ProxyFailure::kUnreachable;
        case CURLE_OPERATION_TIMEDOUT:
            return attempt.connected ? ProxyFailure::kNone : ProxyFailure::kUnreachable;
        case CURLE_PROXY:
            return ProxyFailure::kRefused;
        default:
            return attempt.connectCode >= 300 ? ProxyFailure::kRefused : ProxyFailure::kNone;
    }
}

std::string ProxyFailureCause(ProxyFailure failure, const ProxyAttempt& attempt, bool hadLogin) {
    switch (failure) {
        case ProxyFailure::kNone:
            return {};
        case ProxyFailure::kUnresolved:
            return "proxy unreachable: its name does not resolve";
        case ProxyFailure::kUnreachable:
            return attempt.curlCode == CURLE_OPERATION_TIMEDOUT
                       ? "proxy unreachable: no connection within the time-out"
                       : "proxy unreachable: could not connect";
        case ProxyFailure::kRefused:
            return attempt.connectCode >= 300 ? "proxy refused the tunnel: CONNECT answered " +
                                                    std::to_string(attempt.connectCode)
                                              : "proxy handshake failed";
        case ProxyFailure::kLogin:
            return hadLogin ? "proxy login refused (407)"
                            : "proxy login required (407), and the proxy URL has none";
    }
    return {};
}
