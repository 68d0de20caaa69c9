#include "commonlib/http/ProxyRoutes.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdlib>

#include <curl/curl.h>

#include "commonlib/http/ProxyLogins.h"
#include "commonlib/http/ProxyUrl.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/UrlUtils.h"
#include "platform/AsciiCase.h"
#include "platform/CodePage.h"
#include "platform/MessageLoop.h"
#include "platform/Time.h"

namespace {

struct Destination {
    std::string scheme;
    std::string host;
    std::string port;
};

// Scheme, host and port of url in lower case (the port the scheme implies when none is given).
Destination DestinationOf(const std::string& url) {
    Destination destination;
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return destination;
    }
    destination.scheme = url.substr(0, schemeEnd);
    std::string authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    authority =
        authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        destination.host = authority.substr(0, colon);
        destination.port = authority.substr(colon + 1);
    } else {
        destination.host = authority;
    }
    destination.scheme = AsciiLower(destination.scheme);
    destination.host = AsciiLower(destination.host);
    if (destination.port.empty()) {
        destination.port = destination.scheme == "https" ? "443" : "80";
    }
    return destination;
}

// "scheme://host:port", the key of a destination's answers.
std::string KeyOf(const Destination& destination) {
    return destination.scheme + "://" + destination.host + ":" + destination.port;
}

bool IsLoopbackAddress(const std::string& host) {
    if (host == "[::1]" || host == "::1") {
        return true;
    }
    return host.starts_with("127.") && std::all_of(host.begin(), host.end(), [](char c) {
               return c == '.' || std::isdigit(static_cast<unsigned char>(c));
           });
}

}  // namespace

CProxyRoutes::CProxyRoutes(platform::ProxyResolver& resolver, EnvironmentReader environment)
    : m_resolver(resolver), m_environment(std::move(environment)) {}

std::optional<ProxyRoute> CProxyRoutes::Find(const std::string& url) {
    assert(IsOnMainThread());
    const Destination destination = DestinationOf(url);
    const std::string key = KeyOf(destination);
    const uint32_t now = platform::GetTickCount();
    const auto direct = m_direct.find(key);
    if (direct != m_direct.end() && now - direct->second < kAnswerLifeMs) {
        return ProxyRoute{};
    }
    if (AnyProxyVariableSet(m_environment)) {
        return ProxyRoute{EnvironmentProxyFor(url, m_environment), true};
    }
    if (destination.host.empty() || IsLoopbackAddress(destination.host) ||
        IsReservedInvalidHost(Utf8ToWide(destination.host))) {
        return ProxyRoute{};
    }
    const auto kept = m_answers.find(key);
    if (kept != m_answers.end() && now - kept->second.tick < kAnswerLifeMs) {
        return kept->second.route;
    }
    if (m_asking.insert(key).second) {
        // The resolver is asked about the destination, not the whole URL: one answer serves every
        // path of the host.
        m_resolver.Lookup(key + "/", kLookupTimeoutMs,
                          [this, key](platform::ProxyLookup answer) { OnAnswer(key, answer); });
    }
    return std::nullopt;
}

void CProxyRoutes::GoDirect(const std::string& url) {
    assert(IsOnMainThread());
    m_direct[KeyOf(DestinationOf(url))] = platform::GetTickCount();
}

void CProxyRoutes::OnAnswer(const std::string& key, const platform::ProxyLookup& answer) {
    assert(IsOnMainThread());
    m_asking.erase(key);
    ProxyRoute route;
    if (answer.error.empty()) {
        route.proxy = CurlProxyOf(answer.proxies);
        LOG(LOG_INFO, u"desktop proxy for %s: %s", key,
            route.proxy.empty() ? std::string("direct") : ProxyAuthority(route.proxy));
    } else {
        LOG(LOG_ERROR, u"desktop proxy lookup for %s failed (%s): going direct", key, answer.error);
    }
    m_answers[key] = {route, platform::GetTickCount()};
    // By number, looked up each time: a subscriber told may end another's subscription.
    std::vector<uint64_t> told;
    for (const auto& entry : m_subscribers) {
        told.push_back(entry.first);
    }
    for (uint64_t id : told) {
        const auto it = std::find_if(m_subscribers.begin(), m_subscribers.end(),
                                     [id](const auto& entry) { return entry.first == id; });
        if (it != m_subscribers.end()) {
            const std::function<void()> wake = it->second;
            wake();
        }
    }
}

uint64_t CProxyRoutes::Subscribe(std::function<void()> wake) {
    assert(IsOnMainThread());
    m_subscribers.emplace_back(++m_lastSubscription, std::move(wake));
    return m_lastSubscription;
}

void CProxyRoutes::Unsubscribe(uint64_t subscription) {
    assert(IsOnMainThread());
    std::erase_if(m_subscribers,
                  [subscription](const auto& entry) { return entry.first == subscription; });
}

void CProxyRoutes::Forget() {
    assert(IsOnMainThread());
    m_answers.clear();
    m_direct.clear();
}

CProxyRoutes& ProxyRoutes() {
    static CProxyRoutes routes(platform::DesktopProxyResolver(),
                               [](const char* name) { return std::getenv(name); });
    return routes;
}

ProxyRoute WaitForProxyRoute(const std::string& url) {
    std::optional<ProxyRoute> route = ProxyRoutes().Find(url);
    if (!route) {
        // The lookup gives up by itself after kLookupTimeoutMs; the margin is for the loop.
        platform::RunMessageLoopUntil([&] { return (route = ProxyRoutes().Find(url)).has_value(); },
                                      CProxyRoutes::kLookupTimeoutMs + 1000);
    }
    return route.value_or(ProxyRoute{});
}

void ApplyProxyRoute(CURL* easy, const std::optional<ProxyRoute>& route) {
    if (route && !route->fromEnvironment) {
        // "" is direct, whatever the environment says.
        curl_easy_setopt(easy, CURLOPT_PROXY, route->proxy.c_str());
    }
    // A proxy that asks for a login gets the one in its URL, or else the one typed for it, by the
    // strongest scheme it offers.
    if (route && !route->proxy.empty() && !ProxyHasLogin(route->proxy)) {
        if (const std::optional<ProxyLogin> login =
                ProxyLogins().Find(ProxyAuthority(route->proxy))) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, login->user.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, login->password.c_str());
        }
    }
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    // The tunnel's answer is not the server's: only the server's headers reach the transfer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}
