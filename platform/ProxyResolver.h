// Which proxy serves a URL, as the desktop says: GIO's default proxy resolver, which reads the
// desktop's settings (org.gnome.system.proxy through glib-networking) and runs their PAC
// script (a D-Bus helper of the session). Without glib-networking every answer is direct.
//
// Threads: main thread only. Answers come through the GLib main context the message loop
// runs, never inside the call that asked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ProxyLookup {
    // The resolver's proxy URIs, best first: "http://host:port", "socks5://host:port",
    // "direct://" (user information included when the settings hold a login).
    std::vector<std::string> proxies;
    // Why there is no answer; empty when there is one.
    std::string error;
};

using ProxyLookupDone = std::function<void(ProxyLookup answer)>;

class ProxyResolver {
public:
    virtual ~ProxyResolver() = default;
    // Asks which proxies serve url. done runs exactly once, later, on the main thread: with the
    // answer, or with an error when the resolver failed or had not answered within timeoutMs
    // (its lookup is cancelled then).
    virtual void Lookup(const std::string& url, uint32_t timeoutMs, ProxyLookupDone done) = 0;
};

// GIO's default resolver (chosen once per process, from the desktop the process runs in).
ProxyResolver& DesktopProxyResolver();

}  // namespace platform
