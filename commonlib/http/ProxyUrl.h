// The texts of proxies: what curl takes from a resolver's answer, and how a proxy is named in
// logs and records. A proxy URL may carry a login ("http://user:secret@host:port"); only
// ProxyHasLogin looks at it, and no function here returns it. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The first of a resolver's proxy URIs that curl can use: "http://", "https://", "socks4://",
// "socks4a://", "socks5://" and "socks5h://" ones as they are, the desktop's "socks://" as
// "socks5h://" (the proxy resolves names, as the desktop means); empty for "direct://", and when
// no entry is usable (a URI of a scheme curl does not know, such as a PAC helper's placeholder).
std::string CurlProxyOf(const std::vector<std::string>& proxies);

// "host:port" of a proxy URL, the login dropped; without a port, the one curl takes (1080, 443
// for an "https://" proxy). "[v6]:port" for an IPv6 literal.
std::string ProxyAuthority(std::string_view proxy);

// Whether the proxy URL carries a login (user information before "@").
bool ProxyHasLogin(std::string_view proxy);
