// The API command against the fixture HTTP server: the fall-back chain, its log lines and
// failure reports, and the final callback.
#include <atomic>
#include <memory>

#include <curl/curl.h>

#include "commonlib/logger/ErrorReport.h"
#include "tests/apicmd/ApiCmdTestSupport.h"

namespace apicmdtest {
namespace {

using HttpCommandTest = ApiCommandTest;

// Log lines are UTF-16 while URLs here are UTF-8, so expected lines are joined as UTF-8, Chinese
// text included, and widened once at the end.
std::u16string W(const std::string& text) {
    return Utf8ToWide(text);
}

// A snapshot of the dropped-report counters, taken by the member initializers when an object is
// made. The counters belong to a singleton and keep growing from row to row, so a test makes one
// object before the command, another after it, and compares only the difference that Since gives.
struct ReportCounts {
    uint64_t retry = ErrorReport::Instance().DroppedCount(ErrorReport::kLevelRetry);
    uint64_t final = ErrorReport::Instance().DroppedCount(ErrorReport::kLevelFinal);
    ReportCounts Since(const ReportCounts& before) const {
        ReportCounts d = *this;
        d.retry -= before.retry;
        d.final -= before.final;
        return d;
    }
};

// Both rows start at a port that refuses the connection. In row 0 the backup answers, so the
// failure stays hidden from the callback; in row 1 the backup refuses as well, and the callback
// gets curl's code 7 (could not connect) after the backup's own two retries.
TEST_F(HttpCommandTest, RefusedFirstUrlFallsBackToTheBackupUrl) {
    server.SetResponse("/doc", 200, "backup body");
    const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/a";
    struct Row {
        std::string backup;
        HttpError error;
        std::string body;
        size_t backupRetries;  // same-URL retries of the backup
        size_t finals;
    } rows[] = {
        {Url("/doc"), {}, "backup body", 0, 0},
        {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/b", {kHttpErrCurl, 7}, "", 2, 1},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const ReportCounts before;
        server.ClearRequests();
        // The log grows over all rows, so the line count now is the index of the first line this
        // row can write.
        const int firstLine = static_cast<int>(LogLines().size());
        Outcome outcome;
        CHttpCommand command;
        ASSERT_TRUE(command.Get(W(refused), &Outcome::Record, &outcome, true, W(row.backup), u""))
            << "row " << i;
        ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; })) << "row " << i;
        // Keeps the loop running after the callback, so that a second callback or a stray retry
        // would still be counted below.
        RunFor(300);

        EXPECT_EQ(outcome.calls, 1) << "row " << i;
        EXPECT_EQ(outcome.error, row.error) << "row " << i;
        EXPECT_EQ(outcome.body, row.body) << "row " << i;
        // The first URL: one retry (two attempts, as a backup exists), then the switch.
        const int retry = FindLine(
            W("CHttpCommand::Done() 重试.... type:5 code:7  url:" + refused + " ip:"), firstLine);
        ASSERT_GE(retry, 0) << "row " << i;
        // The search starts at the retry line, which makes the comparison below a check of the
        // order: first the retry, then the switch to the backup.
        const int switched = FindLine(W("CHttpCommand::Done() type:5 code:7  url:" + refused +
                                        " ip: 连接失败，尝试使用备用地址:" + row.backup),
                                      retry);
        EXPECT_GT(switched, retry) << "row " << i;
        EXPECT_EQ(LinesWith(W("重试.... type:5 code:7  url:" + refused), firstLine).size(), 1u)
            << "row " << i;
        // No retry for a backup that answers at once, two for one that refuses: as the last URL in
        // the chain it gets three attempts, one more than the first URL.
        EXPECT_EQ(LinesWith(W("重试.... type:5 code:7  url:" + row.backup), firstLine).size(),
                  row.backupRetries)
            << "row " << i;
        EXPECT_EQ(LinesWith(W("CHttpCommand::Done() 最终失败.... type:5 code:7  url:" + row.backup +
                              " ip:"))
                      .size(),
                  row.finals)
            << "row " << i;
        // The fixture server is only the backup of row 0, so row 1 must leave it without a
        // request.
        EXPECT_EQ(server.RequestsFor("/doc").size(), row.error.kind == 0 ? 1u : 0u);
        // IPv4 literals: never addresses, never resolution.
        EXPECT_EQ(FindLine(u"开始重试DNS解析", firstLine), -1) << "row " << i;
        EXPECT_EQ(FindLine(u"CHttpCommand setip", firstLine), -1) << "row " << i;
        const ReportCounts sent = ReportCounts().Since(before);
        // The first URL accounts for two reports, one for its retry and one for the switch. The
        // backup adds one per retry, so row 0 gives 2 and row 1 gives 2 + 2 = 4.
        EXPECT_EQ(sent.retry, 2 + row.backupRetries) << "row " << i;
        EXPECT_EQ(sent.final, row.finals) << "row " << i;
        // The manager must hold no request of a finished command, whichever way it ended.
        EXPECT_EQ(GetApiHttpMgr()->GetRequestCount(), 0u) << "row " << i;
    }
}

// The https URL is passed as the backup and the plain one as the first URL, so the order of the
// arguments alone would pick the plain server. Both servers can answer, and the bodies tell which
// one did.
TEST_F(HttpCommandTest, HttpsUrlsAreTriedFirst) {
    TestHttpServer::Options options;
    options.tls = true;
    TestHttpServer tls(options);
    ASSERT_TRUE(tls.Start());
    tls.SetResponse("/doc", 200, "secure");
    server.SetResponse("/doc", 200, "plain");
    Outcome outcome;
    CHttpCommand command;
    ASSERT_TRUE(command.Get(W(Url("/doc")), &Outcome::Record, &outcome, false,
                            W(tls.BaseUrl() + "/doc"), u""));
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.error, HttpError{});
    EXPECT_EQ(outcome.body, "secure");
    EXPECT_EQ(tls.RequestsFor("/doc").size(), 1u);
    EXPECT_EQ(server.RequestsFor("/doc").size(), 0u);
}

// A command that starts on https never goes on in the clear: a redirect to http is refused,
// logged with both URLs, and the command goes on at its next URL, never at the target.
TEST_F(HttpCommandTest, AnHttpsCommandRedirectedToHttpIsRefused) {
    TestHttpServer::Options options;
    options.tls = true;
    TestHttpServer tls(options);
    ASSERT_TRUE(tls.Start());
    server.SetResponse("/doc", 200, "in the clear");
    tls.SetResponse("/backup", 200, "secure");
    struct Row {
        const char* name;
        std::string backup;
        HttpError error;
        std::string body;
    };
    // Without a backup the refusal itself is the outcome. With one, the command moves on and the
    // callback reports plain success, so the refusal shows only in the log.
    const Row rows[] = {
        {"alone", "", {kHttpErrUser, kHttpCodeInsecureRedirect}, ""},
        {"with a backup URL", tls.BaseUrl() + "/backup", {}, "secure"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FaultSpec down{.status = 302, .location = Url("/doc")};
        // Set anew for each row, because ClearFaults at the end of the row takes it away.
        tls.AddFault("/doc", down, -1);
        server.ClearRequests();
        Outcome outcome;
        CHttpCommand command;
        ASSERT_TRUE(command.Get(W(tls.BaseUrl() + "/doc"), &Outcome::Record, &outcome, false,
                                W(row.backup), u""));
        ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(outcome.body, row.body);
        // The plain server has a good answer ready, so a redirect that was followed would show up
        // here and in the body.
        EXPECT_TRUE(server.RequestsFor("/doc").empty());
        EXPECT_GE(
            FindLine(W("redirect from " + tls.BaseUrl() + "/doc to " + Url("/doc") + " refused")),
            0);
        tls.ClearFaults();
    }
}

// There is no backup URL, so the only URL gets three attempts: two retry lines, then one final
// line. Each attempt is cut at 400 ms, far below the 5000 ms the server waits, and the fault
// covers exactly three requests. A fourth attempt would therefore be answered with "late" and fail
// the test.
TEST_F(HttpCommandTest, IpLiteralTimingOutThreeTimesEndsWithOneCallback) {
    FaultSpec slow;
    slow.delayMs = 5000;
    server.AddFault("/slow", slow, 3);
    server.SetResponse("/slow", 200, "late");
    const ReportCounts before;
    Outcome outcome;
    CHttpCommand command;
    command.SetTimeout(400);
    ASSERT_TRUE(command.Get(W(Url("/slow")), &Outcome::Record, &outcome, true, u"", u""));
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
    // More than two time-outs long, so an attempt started after the callback would reach the
    // server and raise the request count.
    RunFor(1000);

    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, (HttpError{kHttpErrUser, kHttpCodeTimeout}));
    EXPECT_EQ(server.RequestsFor("/slow").size(), 3u);
    EXPECT_EQ(
        LinesWith(W("CHttpCommand::Done() 重试.... type:3 code:3002  url:" + Url("/slow"))).size(),
        2u);
    EXPECT_EQ(
        LinesWith(W("CHttpCommand::Done() 最终失败.... type:3 code:3002  url:" + Url("/slow")))
            .size(),
        1u);
    // The host is an IPv4 literal, so there is no name to resolve once the retries are used up.
    EXPECT_EQ(FindLine(u"开始重试DNS解析"), -1);
    const ReportCounts sent = ReportCounts().Since(before);
    EXPECT_EQ(sent.retry, 2u);
    EXPECT_EQ(sent.final, 1u);
    // The final report is the last one sent, so it is the one the reporter still holds. Its
    // message has no type and code, unlike the log line for the same event.
    const ErrorReportRecord last = ErrorReport::Instance().LastDropped();
    EXPECT_EQ(last.reportCode, CHttpCommand::kReportCode);
    EXPECT_EQ(last.message, W("CHttpCommand::Done() 最终失败.... url:" + Url("/slow") + " ip:"));
}

// Three servers on one port: 127.0.0.1 is where the host name leads; the others are the
// addresses a name server or the caller's list give for it.
class HostNameTest : public HttpCommandTest {
protected:
    // The base class comes first, because the extra servers need the port of its server. All three
    // must share that port: pinning a command to another address changes where it connects but not
    // the port in its URL. The name server is set last and reset by the base class's TearDown.
    void SetUp() override {
        HttpCommandTest::SetUp();
        for (int i = 0; i < 2; ++i) {
            TestHttpServer::Options options;
            options.address = "127.0.0." + std::to_string(i + 2);
            options.port = server.port();
            others[i] = std::make_unique<TestHttpServer>(options);
            ASSERT_TRUE(others[i]->Start()) << options.address;
        }
        ASSERT_TRUE(dns.ok());
        SetDnsThreadNameServers(dns.Endpoint());
    }
    // A name curl keeps on loopback itself, never asking the system's resolver.
    std::string HostUrl(const std::string& path) const {
        return "http://api.localhost:" + std::to_string(server.port()) + path;
    }

    std::unique_ptr<TestHttpServer> others[2];
    // Lets a held name server answer; declared before it, so it outlives the server's thread.
    std::atomic<bool> release{false};
    FakeDnsServer dns;
};

TEST_F(HostNameTest, NotFoundResolvesTheHostAndTriesEachAddressFound) {
    server.SetResponse("/doc", 404, "none here");
    others[0]->SetResponse("/doc", 404, "none here either");
    others[1]->SetResponse("/doc", 200, "found it");
    dns.AnswerWith(0x8180, {{1, "127.0.0.2", ""}, {1, "127.0.0.3", ""}});
    Outcome outcome;
    CHttpCommand command;
    ASSERT_TRUE(command.Get(W(HostUrl("/doc")), &Outcome::Record, &outcome, false, u"", u""));
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
    RunFor(300);

    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, HttpError{});
    EXPECT_EQ(outcome.body, "found it");
    // A 404 is not retried on the same URL or address.
    EXPECT_EQ(server.RequestsFor("/doc").size(), 1u);
    EXPECT_EQ(others[0]->RequestsFor("/doc").size(), 1u);
    ASSERT_EQ(others[1]->RequestsFor("/doc").size(), 1u);
    EXPECT_EQ(others[1]->RequestsFor("/doc")[0].headers["host"],
              "api.localhost:" + std::to_string(server.port()));
    ASSERT_EQ(dns.Queries().size(), 1u);
    EXPECT_EQ(FakeDnsServer::QuestionName(dns.Queries()[0]), "api.localhost");

    const std::u16string url = W(HostUrl("/doc"));
    // Each search below starts at the line found before it, and the comparisons at the end then
    // prove the order: resolution, its answer, the list, the first address, the move to the next
    // one, the second address.
    const int resolve =
        FindLine(u"CHttpCommand::Done() 开始重试DNS解析.... type:4 code:404 url:" + url + u" ");
    const int answer = FindLine(
        u"cmd_dns_result_callback 解析成功 code:0, domain:api.localhost, "
        u"ip_list:127.0.0.2;127.0.0.3, id:0x",
        resolve);
    const int retryList =
        FindLine(u"CHttpCommand::Done() 重试DNS解析到的ip列表.... type:4 code:404  url:" + url +
                     u" ip_list:127.0.0.2;127.0.0.3",
                 answer);
    const int firstPin = FindLine(u"CHttpCommand setip " + url + u" 127.0.0.2", retryList);
    const int next =
        FindLine(u"CHttpCommand::Done() 重试ip列表.... type:4 code:404 url:" + url, firstPin);
    const int secondPin = FindLine(u"CHttpCommand setip " + url + u" 127.0.0.3", next);
    EXPECT_GE(resolve, 0);
    EXPECT_GT(answer, resolve);
    EXPECT_GT(retryList, answer);
    EXPECT_GT(firstPin, retryList);
    EXPECT_GT(next, firstPin);
    EXPECT_GT(secondPin, next);
}

// With an address list from the caller, a failed answer leads straight to that list. The name
// server is running and set up, so an empty query list shows that the command did not ask it.
TEST_F(HostNameTest, KnownAddressesComeBeforeOwnResolution) {
    server.SetResponse("/doc", 503, "busy");
    others[0]->SetResponse("/doc", 200, "from the list");
    Outcome outcome;
    CHttpCommand command;
    ASSERT_TRUE(
        command.Get(W(HostUrl("/doc")), &Outcome::Record, &outcome, false, u"", u"127.0.0.2"));
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));

    EXPECT_EQ(outcome.error, HttpError{});
    EXPECT_EQ(outcome.body, "from the list");
    EXPECT_EQ(server.RequestsFor("/doc").size(), 1u);
    EXPECT_EQ(others[0]->RequestsFor("/doc").size(), 1u);
    EXPECT_TRUE(dns.Queries().empty());
    EXPECT_GE(
        FindLine(u"CHttpCommand::Done() 重试ip列表.... type:4 code:503 url:" + W(HostUrl("/doc"))),
        0);
}

// The name server is given no answer, so the resolution fails. The callback then gets the error
// that led to it, the 404, not one about name resolution, and the body of the 404 page is left
// out.
TEST_F(HostNameTest, FailedResolutionEndsWithTheLastError) {
    server.SetResponse("/doc", 404, "none");
    Outcome outcome;
    CHttpCommand command;
    ASSERT_TRUE(command.Get(W(HostUrl("/doc")), &Outcome::Record, &outcome, true, u"", u""));
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.error, (HttpError{kHttpErrHttp, 404}));
    EXPECT_EQ(outcome.body, "");
    EXPECT_EQ(dns.Queries().size(), 1u);
    EXPECT_GE(FindLine(u"CHttpCommand::OnDNSResult() 解析DNS失败 type:4 code:404  url:" +
                       W(HostUrl("/doc"))),
              0);
}

// The command's time-out is 300 ms and the application timer checks it every 100 ms, so it would
// run out several times over during the 1500 ms of silence. It must cover transfers only: the
// outcome stays 404 and no line carries the time-out code 3002.
TEST_F(HostNameTest, TimeOutDoesNotCutAResolution) {
    server.SetResponse("/doc", 404, "none");  // the name server stays silent for 1500 ms
    Outcome outcome;
    CHttpCommand command;
    command.SetTimeout(300);
    ASSERT_TRUE(command.Get(W(HostUrl("/doc")), &Outcome::Record, &outcome, false, u"", u""));
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
    RunFor(300);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, (HttpError{kHttpErrHttp, 404}));
    EXPECT_EQ(server.RequestsFor("/doc").size(), 1u);
    EXPECT_EQ(FindLine(u"code:3002"), -1);
    EXPECT_GE(FindLine(u"cmd_dns_result_callback 失败 code:-1, domain:api.localhost"), 0);
}

// The answer is already queued for the main thread when its command is deleted. The queued task
// must find the command by id, notice it is gone, log that once and touch nothing else.
TEST_F(HostNameTest, ResolutionAnswerForADeletedCommandIsDropped) {
    server.SetResponse("/doc", 404, "none");
    // Runs on the name server's own thread, which is why the flag it polls is atomic.
    dns.SetResponder([this](const DnsDatagram& query) {
        // Held until the test has stopped the loop, so the answer cannot be handled early.
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::vector<DnsDatagram>{
            FakeDnsServer::BuildReply(query, 0x8180, {{1, "127.0.0.2", ""}}, false)};
    });
    Outcome outcome;
    auto command = std::make_unique<CHttpCommand>();
    // The id in the log is the low 32 bits of the command's address as a CHttpBase. The cast to
    // the base comes first because a base part may lie at another address than the whole object.
    // It must be worked out now, while the command exists.
    const uint32_t id =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(static_cast<CHttpBase*>(command.get())));
    ASSERT_TRUE(command->Get(W(HostUrl("/doc")), &Outcome::Record, &outcome, false, u"", u""));
    // Once the query has arrived, the resolution is under way and held by the responder.
    ASSERT_TRUE(RunUntil([&] { return !dns.Queries().empty(); }));
    // Counted before the release, so that growth of the queue means the answer has been posted.
    const size_t queued = GetQueuedMainThreadTaskCount();
    release = true;
    // Waits without running the message loop, so the answer stays in the queue. Running the loop
    // here would deliver it to a live command and the test would miss its case.
    ASSERT_TRUE(WaitFor([&] { return GetQueuedMainThreadTaskCount() > queued; }));
    command.reset();
    // Only now does the loop run the queued answer, with its command already deleted.
    RunFor(500);

    EXPECT_EQ(LinesWith(FormatWide(u"DNS回调失效 找不到相关任务 id:0x%x %s", id,
                                   std::string("api.localhost")))
                  .size(),
              1u);
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(FindLine(u"重试DNS解析到的ip列表"), -1);
    EXPECT_TRUE(others[0]->RequestsFor("/doc").empty());
    EXPECT_EQ(GetApiHttpMgr()->GetRequestCount(), 0u);
}

// Unlike the test before, the command goes while the name server is still being waited for. Ending
// the resolution must be silent: neither the success nor the failure line of the result callback
// may appear.
TEST_F(HostNameTest, CommandDeletedWhileResolvingEndsTheResolutionSilently) {
    server.SetResponse("/doc", 404, "none");  // the name server stays silent
    Outcome outcome;
    auto command = std::make_unique<CHttpCommand>();
    ASSERT_TRUE(command->Get(W(HostUrl("/doc")), &Outcome::Record, &outcome, false, u"", u""));
    ASSERT_TRUE(RunUntil([&] { return !dns.Queries().empty(); }));
    command.reset();
    RunFor(2000);  // longer than the name server's 1500 ms
    EXPECT_EQ(FindLine(u"cmd_dns_result_callback"), -1);
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(GetApiHttpMgr()->GetRequestCount(), 0u);
}

// A POST carries no user data.
Outcome g_posted;
// Checks that the user pointer is null and records into g_posted instead. That object outlives
// each test, so a test must reset it before posting.
void RecordPost(void* user, const std::string& body, int32_t kind, int32_t code) {
    EXPECT_EQ(user, nullptr);
    Outcome::Record(&g_posted, body, kind, code);
}

// A GET and a POST run side by side, and each callback must get its own answer whole.
TEST_F(HttpCommandTest, OkAnswerGivesTheWholeBody) {
    // 307200 bytes, too many for one read of a socket to be likely. The repeating alphabet makes
    // lost or swapped pieces visible: index 27 holds 'b', as 27 % 26 is 1.
    std::string big(300 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    server.SetResponse("/big", 200, big);
    server.SetResponse("/post", 200, "{\"ok\":1}", "application/json");

    Outcome got;
    CHttpCommand getter;
    ASSERT_TRUE(getter.Get(W(Url("/big")), &Outcome::Record, &got, false, u"", u""));
    CHttpCommand poster;
    poster.AddHeader("Content-Type:application/json;charset=utf-8");
    g_posted = Outcome();
    ASSERT_TRUE(poster.Post("{\"event\":\"x\"}", W(Url("/post")), &RecordPost));
    // The two commands may end in either order, so the loop runs until both have reported.
    ASSERT_TRUE(RunUntil([&] { return got.calls > 0 && g_posted.calls > 0; }));
    RunFor(300);

    EXPECT_EQ(got.error, HttpError{});
    EXPECT_EQ(got.body, big);
    EXPECT_EQ(FindLine(u"最终失败"), -1);
    EXPECT_EQ(g_posted.calls, 1);
    EXPECT_EQ(g_posted.error, HttpError{});
    EXPECT_EQ(g_posted.body, "{\"ok\":1}");
    ASSERT_EQ(server.RequestsFor("/post").size(), 1u);
    const RecordedRequest request = server.RequestsFor("/post")[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "{\"event\":\"x\"}");
    EXPECT_EQ(request.headers.at("content-type"), "application/json;charset=utf-8");
    EXPECT_EQ(request.headers.at("user-agent"), "HTTP-NVKX-1.0");
}

// Checks how a failure is told apart by cause. A body the check refuses counts as a sign-in page
// when its type or its start is HTML, and otherwise as a plain refusal. Both certificate rows end
// with the same curl code, so only clockLooksWrong separates wrong dates from a wrong host.
TEST_F(HttpCommandTest, ANetworkInTheWayIsNamedAsTheCause) {
    TestHttpServer::Options expiredOptions;
    expiredOptions.tls = true;
    expiredOptions.certName = "expired";
    TestHttpServer expired(expiredOptions);
    // Copied to keep TLS on; only the certificate differs.
    TestHttpServer::Options otherOptions = expiredOptions;
    otherOptions.certName = "other";
    TestHttpServer otherHost(otherOptions);
    ASSERT_TRUE(expired.Start() && otherHost.Start());
    server.SetResponse("/login", 200, "<p>Sign in to the network</p>", "text/html");
    // The line break before the doctype is deliberate: leading white space must not hide the page.
    // No HTML type is given here, so the start of the body has to decide.
    server.SetResponse("/portal", 200, "\n<!DOCTYPE html><html>sign in</html>");
    server.SetResponse("/garbage", 200, "not a document");
    // Typed as HTML but accepted by the body check, which has the last word: an accepted body is
    // not treated as a sign-in page.
    server.SetResponse("/htmldoc", 200, "[Install]\r\nVersion=1\r\n", "text/html");
    const struct Row {
        const char* name;
        std::string url;
        HttpError error;
        bool signInPage;
        bool clockLooksWrong;
        const char* logged;
    } rows[] = {
        {"an HTML page by its type",
         Url("/login"),
         {kHttpErrUser, kHttpCodeSignInPage},
         true,
         false,
         "a sign-in page of this network answered: 127.0.0.1"},
        {"an HTML page by its start",
         Url("/portal"),
         {kHttpErrUser, kHttpCodeSignInPage},
         true,
         false,
         "a sign-in page of this network answered: 127.0.0.1"},
        {"a refused answer that is no page",
         Url("/garbage"),
         {kHttpErrUser, kHttpCodeBodyRefused},
         false,
         false,
         "应答被拒绝"},
        {"a document the check takes, whatever its type", Url("/htmldoc"), {}, false, false, ""},
        {"a certificate outside its dates",
         expired.BaseUrl() + "/doc",
         {kHttpErrCurl, CURLE_PEER_FAILED_VERIFICATION},
         false,
         true,
         "the system clock looks wrong: the certificate of 127.0.0.1 is outside its dates"},
        {"a certificate of another host",
         otherHost.BaseUrl() + "/doc",
         {kHttpErrCurl, CURLE_PEER_FAILED_VERIFICATION},
         false,
         false,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int firstLine = static_cast<int>(LogLines().size());
        Outcome outcome;
        CHttpCommand command;
        // An empty string accepts the body; any other text is the reason for refusing it.
        command.SetBodyCheck([](const std::string& body) {
            return body.starts_with("[Install]") ? std::string() : std::string("not a script");
        });
        ASSERT_TRUE(command.Get(W(row.url), &Outcome::Record, &outcome, false, u"", u""));
        ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(row.signInPage ? u"127.0.0.1" : u"", command.signInPageHost());
        EXPECT_EQ(row.clockLooksWrong, command.clockLooksWrong());
        // An empty text marks a row that has no log line of its own to look for.
        if (*row.logged) {
            EXPECT_GE(FindLine(W(row.logged), firstLine), 0);
        }
        // Tested for every row in both directions, so the clock is blamed for the expired
        // certificate and for nothing else.
        EXPECT_EQ(FindLine(u"the system clock looks wrong", firstLine) >= 0, row.clockLooksWrong);
    }
}

// Covers three states of one command object: nothing usable to fetch, already running, and
// finished and used again.
TEST_F(HttpCommandTest, SubmitRefusesWithoutAUrlAndWhileRunning) {
    CHttpCommand command;
    // The user pointer may be null here because a refused call must not run the callback;
    // Outcome::Record would write through it.
    EXPECT_FALSE(command.Get(u"", &Outcome::Record, nullptr, false, u"", u""));
    EXPECT_FALSE(command.Get(u"ab", &Outcome::Record, nullptr, false, u"x;yz", u""));

    FaultSpec slow;
    slow.delayMs = 2000;
    server.AddFault("/slow", slow);
    server.SetResponse("/slow", 200, "first");
    server.SetResponse("/other", 200, "second");
    Outcome outcome;
    ASSERT_TRUE(command.Get(W(Url("/slow")), &Outcome::Record, &outcome, false, u"", u""));
    // The second call has to meet a transfer that has really started, and the 2000 ms delay leaves
    // ample time for that.
    ASSERT_TRUE(RunUntil([&] { return command.IsStarted(); }));
    // Brings a new URL, backup and address list. A refused call must leave none of them behind in
    // the running command, which the body "first" and the unused /other confirm.
    EXPECT_FALSE(command.Get(W(Url("/other")), &Outcome::Record, &outcome, false, W(Url("/other")),
                             u"127.0.0.1"));
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.body, "first");
    EXPECT_TRUE(server.RequestsFor("/other").empty());

    // Reused after the callback.
    ASSERT_TRUE(command.Get(W(Url("/other")), &Outcome::Record, &outcome, false, u"", u""));
    // The same outcome is used again and already counts one call, so the wait is for the second.
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 1; }));
    EXPECT_EQ(outcome.body, "second");
}

// A retry must send headers, body and form fields again, not an empty or shortened request. One
// row posts a raw body with its own header, the other form fields.
TEST_F(HttpCommandTest, EveryAttemptSendsTheSameRequest) {
    struct Row {
        const char* name;
        std::string header;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string body;
    } rows[] = {
        {"statistics post", "Content-Type:application/json;charset=utf-8", {}, "{\"a\":1}"},
        {"download-log upload", "", {{"sign", "abc"}, {"data", "record"}}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Requests and faults are cleared for each row, so the count of three below belongs to
        // this row alone.
        server.ClearRequests();
        server.ClearFaults();
        server.SetResponse("/post", 200, "ok");
        FaultSpec reset;
        reset.resetAfter = 0;
        server.AddFault("/post", reset, 2);  // two broken attempts, then the answer
        g_posted = Outcome();
        CHttpCommand command;
        if (!row.header.empty()) {
            command.AddHeader(row.header);
        }
        for (const auto& [name, value] : row.fields) {
            command.AddFormField(name, value);
        }
        ASSERT_TRUE(command.Post(row.body, W(Url("/post")), &RecordPost));
        ASSERT_TRUE(RunUntil([&] { return g_posted.calls > 0; }));
        EXPECT_EQ(g_posted.error, HttpError{});
        const auto requests = server.RequestsFor("/post");
        // Two broken attempts and the answered one; the server records the broken ones as well, so
        // all three can be compared.
        ASSERT_EQ(requests.size(), 3u);
        for (const RecordedRequest& request : requests) {
            EXPECT_EQ(request.method, "POST");
            if (!row.header.empty()) {
                // Joined without a space after the colon, the way the row's header was written.
                EXPECT_EQ("Content-Type:" + request.headers.at("content-type"), row.header);
            }
            if (!row.body.empty()) {
                EXPECT_EQ(request.body, row.body);
            }
            // For the field sign this looks for name="sign", an empty line, then abc and a line
            // break, which is how a multipart part carries its value.
            for (const auto& [name, value] : row.fields) {
                // The multipart boundary differs per attempt; the fields do not.
                EXPECT_NE(request.body.find("name=\"" + name + "\"\r\n\r\n" + value + "\r\n"),
                          std::string::npos)
                    << name;
            }
        }
    }
}

TEST_F(HostNameTest, ATimedOutTransferIsStoppedBeforeTheOwnResolution) {
    // Each answer comes after the time-out and long before the silent name server gives up:
    // a transfer left running would end during the resolution as a second outcome.
    FaultSpec late;
    // An attempt is given up at 300 ms and its answer would come 400 ms later, while the
    // resolution after the last attempt goes on for 1500 ms. An answer not cut off would thus land
    // in the middle of it.
    late.delayMs = 700;
    server.AddFault("/doc", late, -1);
    server.SetResponse("/doc", 200, "late");
    Outcome outcome;
    CHttpCommand command;
    command.SetTimeout(300);
    ASSERT_TRUE(command.Get(W(HostUrl("/doc")), &Outcome::Record, &outcome, false, u"", u""));
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
    RunFor(1500);
    EXPECT_EQ(outcome.calls, 1);
    // Only success is ruled out here, since the body "late" must not reach the callback.
    EXPECT_NE(outcome.error, HttpError{});
    EXPECT_EQ(outcome.body, "");
    // A second outcome during the resolution would start the chain again and log this line twice.
    EXPECT_EQ(LinesWith(u"开始重试DNS解析").size(), 1u);
}

TEST_F(HostNameTest, APinnedCommandGoesOnAtTheRedirectTargetWithoutThePin) {
    server.SetResponse("/doc", 503, "busy");
    FaultSpec moved;
    moved.status = 302;
    moved.location = others[1]->BaseUrl() + "/doc";
    others[0]->AddFault("/doc", moved, -1);
    others[1]->SetResponse("/doc", 200, "at the target");
    Outcome outcome;
    CHttpCommand command;
    ASSERT_TRUE(
        command.Get(W(HostUrl("/doc")), &Outcome::Record, &outcome, false, u"", u"127.0.0.2"));
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.error, HttpError{});
    EXPECT_EQ(outcome.body, "at the target");
    EXPECT_EQ(others[0]->RequestsFor("/doc").size(), 1u);
    ASSERT_EQ(others[1]->RequestsFor("/doc").size(), 1u);
    // After the redirect the Host header names the target, no longer api.localhost.
    EXPECT_EQ(others[1]->RequestsFor("/doc")[0].headers["host"],
              "127.0.0.3:" + std::to_string(server.port()));
}

// A command pinned to an address follows a redirect itself, and by the same rule: from https
// it goes to http nowhere.
TEST_F(HostNameTest, APinnedHttpsCommandIsNotRedirectedToHttp) {
    TestHttpServer::Options options;
    options.tls = true;
    options.address = "127.0.0.2";
    TestHttpServer tls(options);
    ASSERT_TRUE(tls.Start());
    others[1]->SetResponse("/doc", 200, "in the clear");
    FaultSpec down{.status = 302, .location = others[1]->BaseUrl() + "/doc"};
    tls.AddFault("/doc", down, -1);
    Outcome outcome;
    CHttpCommand command;
    const std::string url = "https://localhost:" + std::to_string(tls.port()) + "/doc";
    ASSERT_TRUE(command.Get(W(url), &Outcome::Record, &outcome, false, u"", u"127.0.0.2"));
    ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
    // Which error comes last is left open; what matters is that there is one and that no body
    // arrives.
    EXPECT_NE(outcome.error, HttpError{});
    EXPECT_EQ(outcome.body, "");
    // Proves that the pinned server was reached, so the failure is not just a refused connection.
    EXPECT_GE(tls.RequestsFor("/doc").size(), 1u);
    EXPECT_TRUE(others[1]->RequestsFor("/doc").empty());
    EXPECT_GE(FindLine(W("redirect from " + url + " to " + others[1]->BaseUrl() + "/doc refused")),
              0);
}

}  // namespace
}  // namespace apicmdtest
