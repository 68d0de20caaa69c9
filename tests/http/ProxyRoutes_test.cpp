// The proxy routes with a resolver the test answers: who is asked about which destination, what
// is kept, and what the environment and a failed proxy change.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "commonlib/http/ProxyRoutes.h"

namespace {

class AnsweredByTheTest : public platform::ProxyResolver {
public:
    void Lookup(const std::string& url, uint32_t timeoutMs,
                platform::ProxyLookupDone done) override {
        asked.push_back(url);
        EXPECT_GT(timeoutMs, 0u);
        pending.push_back(std::move(done));
    }
    void Answer(size_t lookup, platform::ProxyLookup answer) { pending.at(lookup)(answer); }

    std::vector<std::string> asked;
    std::vector<platform::ProxyLookupDone> pending;
};

EnvironmentReader ReaderOf(const std::map<std::string, std::string>& variables) {
    return [variables](const char* name) -> const char* {
        const auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    };
}

TEST(ProxyRoutesTest, TheDesktopIsAskedOncePerDestinationAndItsAnswerKept) {
    AnsweredByTheTest desktop;
    CProxyRoutes routes(desktop, ReaderOf({}));
    int wakes = 0;
    const uint64_t subscription = routes.Subscribe([&wakes] { ++wakes; });

    const struct Row {
        const char* url;
        bool waits;        // no route yet: the desktop is being asked
        const char* asks;  // what the desktop is asked, when this row asks
    } rows[] = {
        {"http://127.0.0.1:8080/a", false, nullptr},
        {"http://127.9.9.9/a", false, nullptr},
        {"https://[::1]:8443/a", false, nullptr},
        {"http://update.kxtest.invalid/a", false, nullptr},
        {"http://Host.test/a", true, "http://host.test:80/"},
        {"http://host.test:80/b?c", true, nullptr},
        {"https://host.test/a", true, "https://host.test:443/"},
    };
    std::vector<std::string> asked;
    for (const auto& row : rows) {
        const std::optional<ProxyRoute> route = routes.Find(row.url);
        EXPECT_EQ(!route.has_value(), row.waits) << row.url;
        if (route) {
            EXPECT_EQ(*route, ProxyRoute{}) << row.url;
        }
        if (row.asks) {
            asked.push_back(row.asks);
        }
        EXPECT_EQ(desktop.asked, asked) << row.url;
    }

    desktop.Answer(0, {{"use-proxy:", "http://u:p@127.0.0.1:3128", "direct://"}, ""});
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(routes.Find("http://host.test/c"), (ProxyRoute{"http://u:p@127.0.0.1:3128", false}));
    desktop.Answer(1, {{}, "no answer within 5000 ms"});
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(routes.Find("https://host.test/c"), ProxyRoute{});

    // A failed proxy: that destination goes direct, the others keep theirs.
    routes.GoDirect("http://host.test/x");
    EXPECT_EQ(routes.Find("http://host.test/c"), ProxyRoute{});
    // Forgotten answers are asked for again.
    routes.Forget();
    EXPECT_EQ(routes.Find("http://host.test/c"), std::nullopt);
    EXPECT_EQ(desktop.asked.size(), 3u);

    routes.Unsubscribe(subscription);
    desktop.Answer(2, {{"direct://"}, ""});
    EXPECT_EQ(wakes, 2);
}

TEST(ProxyRoutesTest, TheEnvironmentWinsAndCurlChoosesFromIt) {
    AnsweredByTheTest desktop;
    CProxyRoutes routes(desktop, ReaderOf({{"https_proxy", "http://p.test:1"}}));
    EXPECT_EQ(routes.Find("https://host.test/a"), (ProxyRoute{"http://p.test:1", true}));
    EXPECT_EQ(routes.Find("http://host.test/a"), (ProxyRoute{"", true}));
    // Loopback too: curl reads the variables for every host.
    EXPECT_EQ(routes.Find("https://127.0.0.1/a"), (ProxyRoute{"http://p.test:1", true}));
    EXPECT_TRUE(desktop.asked.empty());
    // Once the proxy failed, direct is set for curl, whatever the variables say.
    routes.GoDirect("https://host.test/");
    EXPECT_EQ(routes.Find("https://host.test/a"), ProxyRoute{});
}

}  // namespace
