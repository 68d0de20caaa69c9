// Which proxy each request goes through. While any proxy environment variable is set, curl
// chooses from the environment, as it always has (ProxyEnvironment.h); otherwise the desktop's
// proxy resolver is asked (platform/ProxyResolver.h), and its answer is kept per scheme, host and
// port for kAnswerLifeMs, so a download's many requests ask once. A resolver that fails, or has
// not answered within kLookupTimeoutMs, counts as "direct". Hosts that are never asked, and go
// direct: a loopback address (127.0.0.0/8, ::1), which is this machine itself, and a name under
// ".invalid", which the engine never sends anywhere. After a proxy failed, its destination goes
// direct for kAnswerLifeMs, whoever chose the proxy (GoDirect).
//
// Threads: main thread only (checked at the entry points in debug builds). Answers arrive from
// the main loop; the subscribers are told then, never inside a call of theirs.
//
// Ownership: an instance outlives the lookups it started (the process's one lives until exit).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/http/CurlTypes.h"
#include "commonlib/http/ProxyEnvironment.h"
#include "commonlib/http/ProxyRoute.h"
#include "platform/ProxyResolver.h"

class CProxyRoutes {
public:
    static constexpr uint32_t kAnswerLifeMs = 30000;
    static constexpr uint32_t kLookupTimeoutMs = 5000;

    CProxyRoutes(platform::ProxyResolver& resolver, EnvironmentReader environment);
    CProxyRoutes(const CProxyRoutes&) = delete;
    CProxyRoutes& operator=(const CProxyRoutes&) = delete;

    // The route of a request to url; nothing while the desktop's resolver is asked about it (the
    // subscribers hear when the answer is in, and a later call returns it).
    std::optional<ProxyRoute> Find(const std::string& url);
    // wake runs on the main thread after every answer the resolver gives; the number is for
    // Unsubscribe.
    uint64_t Subscribe(std::function<void()> wake);
    void Unsubscribe(uint64_t subscription);
    // A proxy failed on the way to url: requests to its destination go direct for kAnswerLifeMs.
    void GoDirect(const std::string& url);
    // Drops the answers kept and the destinations gone direct, so the next request of each host
    // asks again.
    void Forget();

private:
    void OnAnswer(const std::string& key, const platform::ProxyLookup& answer);

    struct Kept {
        ProxyRoute route;
        uint32_t tick = 0;  // platform::GetTickCount() of the answer
    };

    platform::ProxyResolver& m_resolver;
    EnvironmentReader m_environment;
    std::map<std::string, Kept> m_answers;  // by "scheme://host:port"
    std::set<std::string> m_asking;
    std::map<std::string, uint32_t> m_direct;  // GoDirect's destinations, with its tick
    std::vector<std::pair<uint64_t, std::function<void()>>> m_subscribers;
    uint64_t m_lastSubscription = 0;
};

// The process's routes: the desktop's resolver and the process environment.
CProxyRoutes& ProxyRoutes();

// The route of a one-off request made outside the engine's scheduler: the process's, waiting
// in the main loop for the resolver's answer (kLookupTimeoutMs at most). Main thread.
ProxyRoute WaitForProxyRoute(const std::string& url);

// Sets an easy handle's proxy options for route (nothing: the route is not known yet, and
// curl's own choice stands).
void ApplyProxyRoute(CURL* easy, const std::optional<ProxyRoute>& route);
