// The update script fetched through a proxy on loopback, chosen by the environment, by the
// desktop's settings or by its PAC script; a proxy that asks for a login; a proxy that fails,
// after which the command goes direct once.
#include <memory>
#include <optional>

#include "commonlib/http/HttpCommand.h"
#include "platform/CodePage.h"
#include "tests/apicmd/ApiCmdTestSupport.h"
#include "tests/proxy/ProxyTestSupport.h"
#include "tools/testserver/TestProxyServer.h"

namespace proxytest {
namespace {

using apicmdtest::Outcome;

// Fetches a small script with CHttpCommand from a plain or a TLS host on loopback while a test
// proxy stands between. Choose sets the proxy up through environment variables, desktop settings
// or a PAC script, Fetch runs the command to its callback, and the tests compare three witnesses:
// the outcome, the requests the proxy and host saw, and the log. Each row notes the log length
// before it fetches, so that lines of earlier rows are not counted. A proxy that cannot be used is
// passed by going direct, but one that rejects the login ends the request.
constexpr char kScript[] = "/nvminiinstall.txt";
constexpr char kScriptBody[] = "[Install]\r\nVersion=2.1.600\r\n";
constexpr char kLogin[] = "kx:s3cret";

// Who chooses the proxy.
enum class Chooser { kEnvironment, kDesktop, kPac, kNone };

// Adds a TLS host beside the plain server of the base fixture, and the helpers that pick a proxy
// and fetch through it.
class ProxyRouteTest : public apicmdtest::ApiCommandTest {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here to stop this one as well.
        ASSERT_NO_FATAL_FAILURE(ApiCommandTest::SetUp());
        TestHttpServer::Options tls;
        tls.tls = true;
        m_tlsServer = std::make_unique<TestHttpServer>(tls);
        ASSERT_TRUE(m_tlsServer->Start());
        // Both hosts serve the same script, so a row can switch between http and https and expect
        // the same body.
        for (TestHttpServer* host : {&server, m_tlsServer.get()}) {
            host->SetResponse(kScript, 200, kScriptBody);
        }
    }
    void TearDown() override {
        // A default DesktopProxy clears the settings a test applied, so they do not outlast it.
        DesktopProxy{}.Apply();
        m_tlsServer->Stop();
        ApiCommandTest::TearDown();
    }

    // The update host by its name, plain or TLS.
    TestHttpServer& Host(bool https) { return https ? *m_tlsServer : server; }
    std::string ScriptUrl(bool https) { return Host(https).BaseUrl("localhost") + kScript; }

    // Makes chooser pick the proxy at proxyUrl ("http://[login@]127.0.0.1:port"); the
    // environment's choice lives as long as variables.
    void Choose(Chooser chooser, const std::string& proxyUrl, int proxyPort,
                std::optional<ProxyVariables>& variables, const std::string& login = "") {
        // Stays at its defaults for kEnvironment and kNone. Since it is applied at the end in
        // every case, desktop settings left by an earlier row cannot decide the route.
        DesktopProxy desktop;
        std::string pacPath;
        switch (chooser) {
            case Chooser::kEnvironment:
                // One proxy is named for both schemes. Its own URL is http even for https_proxy:
                // the client speaks plain HTTP to the proxy, and the TLS runs inside the CONNECT
                // tunnel.
                variables.emplace(std::vector<std::pair<std::string, std::string>>{
                    {"http_proxy", proxyUrl}, {"https_proxy", proxyUrl}});
                break;
            case Chooser::kDesktop:
                // The desktop settings take host, port and login apart, so proxyUrl is not used
                // here and the login must come in as its own argument.
                desktop = {"manual", "127.0.0.1", proxyPort, login, ""};
                break;
            case Chooser::kPac:
                // A script of its own for each proxy: the PAC helper keeps the scripts it read.
                pacPath = "/proxy-" + std::to_string(proxyPort) + ".pac";
                // The script comes from the plain server even when the fetch itself is https.
                server.SetResponse(pacPath, 200,
                                   "function FindProxyForURL(url, host) {\n"
                                   "  return \"PROXY 127.0.0.1:" +
                                       std::to_string(proxyPort) + "\";\n}\n",
                                   "application/x-ns-proxy-autoconfig");
                // Host and port stay empty, because the script at this URL names the proxy.
                desktop = {"auto", "", 0, "", Url(pacPath)};
                break;
            case Chooser::kNone:
                break;
        }
        desktop.Apply();
    }

    // Fetches url as the updater fetches its script: the callback's outcome.
    Outcome Fetch(const std::string& url) {
        // Declared before command so that it is destroyed after it: the command is given a pointer
        // to it for the callback.
        Outcome outcome;
        CHttpCommand command;
        EXPECT_TRUE(command.Get(Utf8ToWide(url), &Outcome::Record, &outcome, false, u"", u""));
        // Get only starts the request, and the result arrives in the callback. If that never
        // comes, the test is marked failed and an outcome with calls at 0 is returned.
        EXPECT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
        return outcome;
    }

    // The script through the proxy chooser picks, over http or a tunnel: what the proxy and the
    // update host saw.
    void ExpectReachedThrough(Chooser chooser, bool https, bool proxied, const char* row) {
        // A new proxy for each call, so its request list starts empty and needs no offset.
        TestProxyServer proxy;
        ASSERT_TRUE(proxy.Start()) << row;
        Host(https).ClearRequests();
        const int firstLine = static_cast<int>(LogLines().size());
        std::optional<ProxyVariables> variables;
        Choose(chooser, proxy.Url(), proxy.port(), variables);
        const std::string url = ScriptUrl(https);

        const Outcome outcome = Fetch(url);
        EXPECT_EQ(outcome.error, HttpError{}) << row;
        EXPECT_EQ(outcome.body, kScriptBody) << row;
        EXPECT_GE(Host(https).RequestsFor(kScript).size(), 1u) << row;
        const std::string expected =
            https ? "CONNECT localhost:" + std::to_string(Host(https).port()) : "GET " + url;
        bool seen = false;
        for (const ProxiedRequest& request : proxy.Requests()) {
            seen = seen || request.method + " " + request.target == expected;
        }
        EXPECT_EQ(seen, proxied) << row << ": " << expected;
        // Stricter than not finding the expected request: a proxy that was not chosen must get no
        // request at all.
        if (!proxied) {
            EXPECT_TRUE(proxy.Requests().empty()) << row;
        }
        if (chooser == Chooser::kDesktop || chooser == Chooser::kPac) {
            const std::string answer = (https ? "https" : "http") + std::string("://localhost:") +
                                       std::to_string(Host(https).port()) +
                                       ": 127.0.0.1:" + std::to_string(proxy.port());
            EXPECT_EQ(LinesWith(Utf8ToWide("desktop proxy for " + answer), firstLine).size(), 1u)
                << row;
        }
    }

    std::unique_ptr<TestHttpServer> m_tlsServer;
};

TEST_F(ProxyRouteTest, TheUpdateHostIsReachedThroughTheChosenProxy) {
    // In the last row the proxy runs but no setting names it, which checks that the command does
    // not find a proxy by itself.
    const struct Row {
        const char* name;
        Chooser chooser;
        bool https;
        bool proxied;
    } rows[] = {
        {"environment, http", Chooser::kEnvironment, false, true},
        {"environment, https tunnel", Chooser::kEnvironment, true, true},
        {"desktop settings, http", Chooser::kDesktop, false, true},
        {"desktop settings, https tunnel", Chooser::kDesktop, true, true},
        {"desktop without a proxy", Chooser::kNone, false, false},
    };
    for (const Row& row : rows) {
        ExpectReachedThrough(row.chooser, row.https, row.proxied, row.name);
    }
}

TEST_F(ProxyRouteTest, TheUpdateHostIsReachedThroughTheProxyOfThePacScript) {
    std::string whyNot;
    // The PAC cases depend on a helper that needs a session bus. Without one the whole test is
    // skipped, including the late script below.
    if (!ProxyDesktop::StartSessionBus(whyNot)) {
        GTEST_SKIP() << "the PAC helper cannot run here: " << whyNot;
    }
    ExpectReachedThrough(Chooser::kPac, false, true, "PAC script, http");
    ExpectReachedThrough(Chooser::kPac, true, true, "PAC script, https tunnel");

    // A script that does not come: the lookup gives up at its time-out, and the request goes
    // direct rather than wait for it.
    server.SetResponse("/late.pac", 200,
                       "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:1\"; }\n");
    // The delay of 60 seconds must stay longer than CProxyRoutes::kLookupTimeoutMs, or the script
    // would arrive in time and no lookup failure would be logged.
    server.AddFault("/late.pac", FaultSpec{.delayMs = 60000});
    DesktopProxy{"auto", "", 0, "", Url("/late.pac")}.Apply();
    const int firstLine = static_cast<int>(LogLines().size());
    const Outcome outcome = Fetch(ScriptUrl(false));
    EXPECT_EQ(outcome.error, HttpError{});
    EXPECT_EQ(outcome.body, kScriptBody);
    // The line names scheme, host and port but no path. The time-out is taken from the constant,
    // so changing it does not break this check.
    const std::string gaveUp =
        "desktop proxy lookup for http://localhost:" + std::to_string(server.port()) +
        " failed (no answer within " + std::to_string(CProxyRoutes::kLookupTimeoutMs) +
        " ms): going direct";
    EXPECT_EQ(LinesWith(Utf8ToWide(gaveUp), firstLine).size(), 1u);
}

TEST_F(ProxyRouteTest, AProxyThatAsksForALoginGetsTheOneInItsUrl) {
    const struct Row {
        const char* name;
        Chooser chooser;
        bool https;
        std::string login;  // in the proxy's URL (or the desktop's settings)
        HttpError error;
        std::string cause;  // of the log line naming the proxy
    } rows[] = {
        {"environment, http", Chooser::kEnvironment, false, kLogin, {}, ""},
        {"environment, https tunnel", Chooser::kEnvironment, true, kLogin, {}, ""},
        {"desktop settings, http", Chooser::kDesktop, false, kLogin, {}, ""},
        {"environment, no login",
         Chooser::kEnvironment,
         false,
         "",
         {kHttpErrUser, kHttpCodeProxyLogin},
         "proxy login required (407), and the proxy URL has none"},
        {"environment, tunnel without a login",
         Chooser::kEnvironment,
         true,
         "",
         {kHttpErrUser, kHttpCodeProxyLogin},
         "proxy login required (407), and the proxy URL has none"},
        {"environment, a wrong login",
         Chooser::kEnvironment,
         false,
         "kx:wrong",
         {kHttpErrUser, kHttpCodeProxyLogin},
         "proxy login refused (407)"},
    };
    for (const Row& row : rows) {
        TestProxyServer::Options options;
        // The proxy demands the same login in every row, and row.login is what the client offers:
        // the right one, none or a wrong one.
        options.login = kLogin;
        TestProxyServer proxy(options);
        ASSERT_TRUE(proxy.Start()) << row.name;
        Host(row.https).ClearRequests();
        const int firstLine = static_cast<int>(LogLines().size());
        std::optional<ProxyVariables> variables;
        // The login is passed twice because each chooser reads a different place: the environment
        // takes it from the proxy URL, the desktop from the last argument.
        Choose(row.chooser, proxy.Url(row.login), proxy.port(), variables, row.login);

        const Outcome outcome = Fetch(ScriptUrl(row.https));
        EXPECT_EQ(outcome.error, row.error) << row.name;
        const bool passed = row.error == HttpError{};
        EXPECT_EQ(outcome.body, passed ? kScriptBody : "") << row.name;
        // Requests without an accepted login may be in the list too, so the rows ask for at least
        // one authorized request, or for none.
        size_t authorized = 0;
        for (const ProxiedRequest& request : proxy.Requests()) {
            authorized += request.authorized ? 1 : 0;
        }
        EXPECT_EQ(authorized >= 1, passed) << row.name;
        // A refused login must not lead to a direct attempt, so the host sees nothing. This is
        // where a 407 differs from the failures in the next test.
        EXPECT_EQ(Host(row.https).RequestsFor(kScript).empty(), !passed) << row.name;
        if (!passed) {
            // The log names the proxy by address and port only, even when its URL carried a login.
            const std::string line = "proxy 127.0.0.1:" + std::to_string(proxy.port()) + ": " +
                                     row.cause + " url:" + ScriptUrl(row.https);
            EXPECT_EQ(LinesWith(Utf8ToWide(line), firstLine).size(), 1u) << row.name;
        }
    }
    // Whatever went through, no password reached the log.
    EXPECT_TRUE(LinesWith(u"s3cret").empty());
    // The user name is part of the search because "wrong" alone is an ordinary word that other
    // lines might contain.
    EXPECT_TRUE(LinesWith(u"kx:wrong").empty());
}

TEST_F(ProxyRouteTest, AFailingProxyIsPassedByGoingDirectOnce) {
    TestProxyServer::Options refusing;
    // This proxy accepts connections but answers CONNECT with 403, so it fails later than one that
    // is not there, and only for https.
    refusing.connectStatus = 403;
    TestProxyServer refusingProxy(refusing);
    ASSERT_TRUE(refusingProxy.Start());
    const int deadPort = ClosedPort();
    // error is the final result, so it stays empty when the direct attempt succeeds after the
    // proxy failed. cause is the reason logged for the proxy. With the host down, the result is
    // that of the direct attempt: 7 is libcurl's code for a failed connect.
    const struct Row {
        const char* name;
        Chooser chooser;
        bool https;
        int proxyPort;
        bool hostUp;
        HttpError error;
        std::string cause;
    } rows[] = {
        {"environment, nothing listens",
         Chooser::kEnvironment,
         false,
         deadPort,
         true,
         {},
         "proxy unreachable: could not connect"},
        {"desktop settings, nothing listens",
         Chooser::kDesktop,
         false,
         deadPort,
         true,
         {},
         "proxy unreachable: could not connect"},
        {"environment, the tunnel refused",
         Chooser::kEnvironment,
         true,
         refusingProxy.port(),
         true,
         {},
         "proxy refused the tunnel: CONNECT answered 403"},
        {"environment, the host is down too",
         Chooser::kEnvironment,
         false,
         deadPort,
         false,
         {kHttpErrCurl, 7},
         "proxy unreachable: could not connect"},
    };
    for (const Row& row : rows) {
        Host(row.https).ClearRequests();
        const int firstLine = static_cast<int>(LogLines().size());
        const std::string proxy = "127.0.0.1:" + std::to_string(row.proxyPort);
        std::optional<ProxyVariables> variables;
        Choose(row.chooser, "http://" + proxy, row.proxyPort, variables);
        // An address, not a name: the command would also ask name servers about a name.
        const std::string url = row.hostUp
                                    ? ScriptUrl(row.https)
                                    : "http://127.0.0.1:" + std::to_string(ClosedPort()) + kScript;

        const Outcome outcome = Fetch(url);
        EXPECT_EQ(outcome.error, row.error) << row.name;
        EXPECT_EQ(outcome.body, row.hostUp ? kScriptBody : "") << row.name;
        const std::string bypass =
            "proxy " + proxy + " failed (" + row.cause + "): trying direct url:" + url;
        // Exactly one such line shows that the command switched to the direct route once and did
        // not go round again.
        EXPECT_EQ(LinesWith(Utf8ToWide(bypass), firstLine).size(), 1u) << row.name;
        // When the host is up, its single request is the direct one, since neither kind of failing
        // proxy passes anything on.
        EXPECT_EQ(Host(row.https).RequestsFor(kScript).size(), row.hostUp ? 1u : 0u) << row.name;
        // A second line is logged only if the direct attempt fails as well. It repeats the proxy's
        // cause, so both failures can be read from one line.
        const std::vector<std::u16string> directFailed = LinesWith(
            Utf8ToWide("after proxy " + proxy + " (" + row.cause + ") url:" + url), firstLine);
        EXPECT_EQ(directFailed.empty(), row.hostUp) << row.name;
        // Runs only for the row with the host down. The check above makes sure the list is not
        // empty there, so the loop cannot pass by having nothing to look at.
        for (const std::u16string& line : directFailed) {
            EXPECT_NE(line.find(u"direct failed too (et:5 ec:7)"), std::u16string::npos)
                << row.name;
        }
    }
}

}  // namespace
}  // namespace proxytest
