// The proxy rules as plain functions: which proxy curl takes from the environment, what curl
// can use of a resolver's answer, how a proxy is named, and what a failed transfer says about
// its proxy.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

#include "commonlib/http/ProxyEnvironment.h"
#include "commonlib/http/ProxyFailure.h"
#include "commonlib/http/ProxyUrl.h"

namespace {

EnvironmentReader ReaderOf(const std::map<std::string, std::string>& variables) {
    return [variables](const char* name) -> const char* {
        const auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    };
}

TEST(ProxyRulesTest, EnvironmentProxyIsTheOneCurlTakes) {
    const struct Row {
        const char* rule;
        std::map<std::string, std::string> environment;
        std::string url;
        std::string proxy;
    } rows[] = {
        {"none set", {}, "http://a.test/x", ""},
        {"the scheme's own", {{"http_proxy", "p:1"}}, "http://a.test/x", "p:1"},
        {"https in upper case", {{"HTTPS_PROXY", "p:2"}}, "https://a.test/x", "p:2"},
        {"lower case first",
         {{"https_proxy", "p:1"}, {"HTTPS_PROXY", "p:2"}},
         "https://a.test/",
         "p:1"},
        {"HTTP_PROXY is never read", {{"HTTP_PROXY", "p:1"}}, "http://a.test/x", ""},
        {"all_proxy for any scheme", {{"all_proxy", "p:3"}}, "https://a.test/x", "p:3"},
        {"ALL_PROXY last", {{"ALL_PROXY", "p:4"}}, "http://a.test/x", "p:4"},
        {"the scheme's before all",
         {{"all_proxy", "p:3"}, {"http_proxy", "p:1"}},
         "http://a/",
         "p:1"},
        {"no_proxy star", {{"http_proxy", "p:1"}, {"no_proxy", "*"}}, "http://a.test/x", ""},
        {"no_proxy the host",
         {{"http_proxy", "p:1"}, {"no_proxy", "x.test, a.test"}},
         "http://a.test:81/",
         ""},
        {"no_proxy a domain above",
         {{"http_proxy", "p:1"}, {"no_proxy", "test"}},
         "http://a.test/",
         ""},
        {"no_proxy with a leading dot",
         {{"http_proxy", "p:1"}, {"no_proxy", ".test"}},
         "http://A.Test/",
         ""},
        {"no_proxy a name that only ends the same",
         {{"http_proxy", "p:1"}, {"no_proxy", "ample.test"}},
         "http://example.test/",
         "p:1"},
        {"no_proxy a network",
         {{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}},
         "http://10.2.3.4/",
         ""},
        {"no_proxy another network",
         {{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}},
         "http://11.2.3.4/",
         "p:1"},
        {"NO_PROXY when no_proxy is not set",
         {{"http_proxy", "p:1"}, {"NO_PROXY", "a.test"}},
         "http://a.test/",
         ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(EnvironmentProxyFor(row.url, ReaderOf(row.environment)), row.proxy) << row.rule;
    }
    EXPECT_FALSE(AnyProxyVariableSet(ReaderOf({{"HTTP_PROXY", "p:1"}, {"ftp_proxy", "p:1"}})));
    EXPECT_TRUE(AnyProxyVariableSet(ReaderOf({{"no_proxy", ""}})));
}

TEST(ProxyRulesTest, CurlTakesTheFirstProxyItKnows) {
    const struct Row {
        const char* rule;
        std::vector<std::string> answer;
        std::string proxy;
    } rows[] = {
        {"direct", {"direct://"}, ""},
        {"an HTTP proxy with its login", {"http://u:p@h:3128", "direct://"}, "http://u:p@h:3128"},
        {"the desktop's socks", {"socks://h:1080"}, "socks5h://h:1080"},
        {"a placeholder skipped", {"use-proxy:", "socks5://h:9"}, "socks5://h:9"},
        {"nothing usable", {"ftp://h:21", "use-proxy:"}, ""},
        {"direct before a proxy", {"direct://", "http://h:1"}, ""},
        {"no answer", {}, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CurlProxyOf(row.answer), row.proxy) << row.rule;
    }
}

TEST(ProxyRulesTest, ProxiesAreNamedWithoutTheirLogin) {
    const struct Row {
        std::string proxy;
        std::string authority;
        bool login;
    } rows[] = {
        {"http://user:secret@127.0.0.1:3128", "127.0.0.1:3128", true},
        {"http://127.0.0.1:3128/", "127.0.0.1:3128", false},
        {"proxy.test", "proxy.test:1080", false},
        {"https://p%40ss:w@proxy.test", "proxy.test:443", true},
        {"socks5h://[::1]:1080", "[::1]:1080", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ProxyAuthority(row.proxy), row.authority) << row.proxy;
        EXPECT_EQ(ProxyHasLogin(row.proxy), row.login) << row.proxy;
    }
}

TEST(ProxyRulesTest, FailuresAreTheProxysOnlyWhenItFailedItsPart) {
    const struct Row {
        const char* rule;
        ProxyAttempt attempt;
        ProxyFailure failure;
    } rows[] = {
        {"done", {CURLE_OK, 0, 200, true}, ProxyFailure::kNone},
        {"its name does not resolve",
         {CURLE_COULDNT_RESOLVE_PROXY, 0, 0, false},
         ProxyFailure::kUnresolved},
        {"no connection", {CURLE_COULDNT_CONNECT, 0, 0, false}, ProxyFailure::kUnreachable},
        {"no connection in time",
         {CURLE_OPERATION_TIMEDOUT, 0, 0, false},
         ProxyFailure::kUnreachable},
        {"a slow server behind it", {CURLE_OPERATION_TIMEDOUT, 200, 0, true}, ProxyFailure::kNone},
        {"the tunnel refused", {CURLE_RECV_ERROR, 403, 0, true}, ProxyFailure::kRefused},
        {"a failed handshake", {CURLE_PROXY, 0, 0, true}, ProxyFailure::kRefused},
        {"a login asked for the tunnel", {CURLE_RECV_ERROR, 407, 0, true}, ProxyFailure::kLogin},
        {"a login asked for a request", {CURLE_WRITE_ERROR, 0, 407, true}, ProxyFailure::kLogin},
        {"the server's error", {CURLE_WRITE_ERROR, 0, 404, true}, ProxyFailure::kNone},
        {"the server broke off", {CURLE_PARTIAL_FILE, 200, 206, true}, ProxyFailure::kNone},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ClassifyProxyFailure(row.attempt), row.failure) << row.rule;
        EXPECT_EQ(ProxyFailureCause(row.failure, row.attempt, false).empty(),
                  row.failure == ProxyFailure::kNone)
            << row.rule;
    }
    const ProxyAttempt unreachable{CURLE_COULDNT_CONNECT, 0, 0, false};
    EXPECT_EQ(ProxyFailureCause(ProxyFailure::kUnreachable, unreachable, false),
              "proxy unreachable: could not connect");
    const ProxyAttempt login{CURLE_OK, 0, 407, true};
    EXPECT_NE(ProxyFailureCause(ProxyFailure::kLogin, login, false).find("login required"),
              std::string::npos);
    EXPECT_NE(ProxyFailureCause(ProxyFailure::kLogin, login, true).find("login refused"),
              std::string::npos);
}

}  // namespace
