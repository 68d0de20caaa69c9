#include "commonlib/http/ProxyUrl.h"

#include <algorithm>

#include "platform/AsciiCase.h"

namespace {

constexpr std::string_view kSchemeEnd = "://";

// The scheme in lower case; empty when the text has none.
std::string SchemeOf(std::string_view proxy) {
    const size_t end = proxy.find(kSchemeEnd);
    return end == std::string_view::npos ? std::string() : AsciiLower(proxy.substr(0, end));
}

// What lies between the scheme and the path, login included.
std::string_view AuthorityWithLogin(std::string_view proxy) {
    const size_t end = proxy.find(kSchemeEnd);
    if (end != std::string_view::npos) {
        proxy.remove_prefix(end + kSchemeEnd.size());
    }
    return proxy.substr(0, proxy.find_first_of("/?#"));
}

}  // namespace

std::string CurlProxyOf(const std::vector<std::string>& proxies) {
    static constexpr std::string_view kUsable[] = {"http",    "https",  "socks4",
                                                   "socks4a", "socks5", "socks5h"};
    for (const std::string& proxy : proxies) {
        const std::string scheme = SchemeOf(proxy);
        if (scheme == "direct") {
            return {};
        }
        if (scheme == "socks") {
            return "socks5h" + proxy.substr(scheme.size());
        }
        if (std::find(std::begin(kUsable), std::end(kUsable), scheme) != std::end(kUsable) &&
            !AuthorityWithLogin(proxy).empty()) {
            return proxy;
        }
    }
    return {};
}

std::string ProxyAuthority(std::string_view proxy) {
    std::string_view authority = AuthorityWithLogin(proxy);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    const bool hasPort =
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    if (hasPort) {
        return std::string(authority);
    }
    return std::string(authority) + (SchemeOf(proxy) == "https" ? ":443" : ":1080");
}

bool ProxyHasLogin(std::string_view proxy) {
    return AuthorityWithLogin(proxy).find('@') != std::string_view::npos;
}
