// The request base: URL and range texts, the address pin, the error record.
#include <optional>

#include "tests/http/HttpTestSupport.h"

namespace httptest {
namespace {

using HttpBaseTest = HttpTest;

// The separator depends on how the URL ends. Without a '?' one is added; with one, '&' joins the
// texts, unless the URL already ends in '?' or '&', where a second separator would make an empty
// parameter.
TEST_F(HttpBaseTest, FullUrlAppendsTheQueryWithTheRightSeparator) {
    struct Case {
        const char* url;
        const char* query;
        const char* expected;
    } cases[] = {
        {"http://h/p", "", "http://h/p"},
        {"http://h/p", "a=1", "http://h/p?a=1"},
        {"http://h/p?x=2", "a=1", "http://h/p?x=2&a=1"},
        {"http://h/p?", "a=1", "http://h/p?a=1"},
        {"http://h/p?x=2&", "a=1", "http://h/p?x=2&a=1"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TestRequest request(nullptr, nullptr, cases[i].url);
        request.SetQuery(Utf8ToWide(cases[i].query));
        EXPECT_EQ(WideToUtf8(request.GetFullUrl()), cases[i].expected) << "row " << i;
    }
}

// Both ends are inclusive, so 100-100 asks for one byte. An end of 0 means open, an end below the
// begin gives no range at all, and a POST never gets one. The begin of 5000000000 does not fit 32
// bits, where it would shrink to 705032704.
TEST_F(HttpBaseTest, RangeTextFollowsBeginAndEnd) {
    struct Case {
        int32_t method;
        uint64_t begin, end;
        const char* expected;
    } cases[] = {
        {CHttpBase::kGet, 0, 0, ""},
        {CHttpBase::kGet, 0, 99, "0-99"},
        {CHttpBase::kGet, 100, 0, "100-"},
        {CHttpBase::kGet, 100, 50, ""},
        {CHttpBase::kGet, 100, 100, "100-100"},
        {CHttpBase::kGet, 5000000000ull, 5000000999ull, "5000000000-5000000999"},
        {CHttpBase::kPost, 0, 99, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TestRequest request(nullptr, nullptr, "http://h/");
        request.SetMethod(cases[i].method);
        request.SetRange(cases[i].begin, cases[i].end);
        EXPECT_EQ(request.GetRangeText(), cases[i].expected) << "row " << i;
    }
}

TEST_F(HttpBaseTest, QueryAndRangeReachTheServer) {
    server.AddFile("/data.bin", "0123456789abcdefghij");
    struct Case {
        uint64_t begin, end;
        const char* range;  // as the server saw it, "" for none
        const char* body;
    } cases[] = {
        {0, 0, "", "0123456789abcdefghij"},
        {0, 4, "bytes=0-4", "01234"},
        {15, 0, "bytes=15-", "fghij"},
    };
    StartedWorkshop ws;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The server is shared by the rows; clearing its record makes at(0) below this row's
        // request.
        server.ClearRequests();
        RecordingListener listener;
        TestRequest request(nullptr, &ws.workshop, Url("/data.bin?x=1"), &listener);
        // The URL already carries x=1, so this query has to arrive joined with '&'.
        request.SetQuery(u"row=" + Utf8ToWide(std::to_string(i)));
        request.SetRange(cases[i].begin, cases[i].end);
        EXPECT_EQ(HttpError{}, request.Start());
        ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 1; })) << "row " << i;
        const RecordedRequest sent = server.Requests().at(0);
        EXPECT_EQ(sent.target, "/data.bin?x=1&row=" + std::to_string(i)) << "row " << i;
        // The first row asks for the whole file and must send no Range header, so the header is
        // searched for and not taken for granted.
        const auto range = sent.headers.find("range");
        EXPECT_EQ(range == sent.headers.end() ? "" : range->second, cases[i].range) << "row " << i;
        EXPECT_EQ(static_cast<OBufferStream*>(request.Http()->GetOutStream())->ToString(),
                  cases[i].body)
            << "row " << i;
    }
}

TEST_F(HttpBaseTest, ConnectIpPinsAndARedirectDropsThePin) {
    TestRequest request(nullptr, nullptr, "http://download.kxtest.invalid/f");
    request.SetConnectIp(u"127.0.0.2", 8080);
    // This is curl's connect-to form, host:port:address:port. The first two parts are left empty,
    // which matches any host and port the URL names.
    EXPECT_EQ(request.ConnectTo(), std::vector<std::string>{"::127.0.0.2:8080"});
    request.SetConnectIp(u"", 0);
    EXPECT_TRUE(request.ConnectTo().empty());

    request.SetConnectIp(u"127.0.0.3", 80);
    request.OnHeader(200, ProtoValue());
    EXPECT_EQ(request.ConnectTo().size(), 1u);
    EXPECT_FALSE(request.Redirected());
    // The pin matches any host, so keeping it would send the redirect's target to the old address
    // as well. The 200 above leaves it in place.
    request.OnHeader(302, ProtoValue());
    EXPECT_TRUE(request.ConnectTo().empty());
    EXPECT_TRUE(request.Redirected());
}

TEST_F(HttpBaseTest, PinnedHostNameIsSentAndConnectedToTheAddress) {
    server.AddFile("/f.txt", "pinned");
    StartedWorkshop ws;
    RecordingListener listener;
    // Names under .invalid never resolve, so a finished transfer shows that the pinned address was
    // used without a lookup.
    TestRequest request(nullptr, &ws.workshop, "http://api.kxtest.invalid/f.txt", &listener);
    request.SetConnectIp(u"127.0.0.1", static_cast<uint32_t>(server.port()));
    EXPECT_EQ(HttpError{}, request.Start());
    ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 1; }));
    EXPECT_EQ(listener.Named("done")[0].value, 0);
    // The Host value comes from the URL alone. It shows no port, although the connection goes to
    // the server's own port.
    EXPECT_EQ(server.Requests().at(0).headers.at("host"), "api.kxtest.invalid");
    EXPECT_EQ(request.Http()->GetPrimaryIp(), "127.0.0.1");
}

TEST_F(HttpBaseTest, ErrorRecordReducesToOneKindAndCode) {
    using Code = std::optional<int32_t>;
    // The rows fix the order: sys first, then user, then an http status outside 100 to 399, then
    // curl. So 404 with curl 22 gives {4, 404}, but 399 with curl 7 gives {5, 7}. A code of 0
    // counts as no error for sys, user and curl.
    struct Case {
        Code sys, user, http, curl;
        HttpError expected;
    } cases[] = {
        {{}, {}, {}, {}, {0, 0}},       {{}, {}, 200, {}, {0, 0}},   {{}, {}, 404, 22, {4, 404}},
        {{}, {}, 0, {}, {4, 0}},        {{}, {}, 99, {}, {4, 99}},   {{}, {}, 100, {}, {0, 0}},
        {{}, {}, 399, 7, {5, 7}},       {{}, {}, 400, {}, {4, 400}}, {{}, {}, 206, 28, {5, 28}},
        {{}, 3002, 404, 28, {3, 3002}}, {5, 3002, 404, 28, {1, 5}},  {0, 0, 200, 0, {0, 0}},
        {0, 0, {}, 6, {5, 6}},          {0, -1, {}, {}, {3, -1}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TestRequest request(nullptr, nullptr, "http://h/");
        const Case& c = cases[i];
        const std::pair<const char16_t*, Code> members[] = {
            {u"sys", c.sys}, {u"user", c.user}, {u"http", c.http}, {u"curl", c.curl}};
        for (const auto& [name, code] : members) {
            // A missing member and a 0 are not the same: an http code of 0 is an error, {4, 0},
            // while no http member at all is none. Absent codes are therefore not written.
            if (code) {
                request.Result()[name][u"code"] = *code;
            }
        }
        EXPECT_EQ(request.GetError(), c.expected) << "row " << i;
    }
}

TEST_F(HttpBaseTest, StartTwiceIsRefusedAndKindNamesMatchTheirNumbers) {
    TestRequest request(nullptr, nullptr, "http://127.0.0.1:9/");
    // The qualified call runs the base's own Start, whatever TestRequest makes of it.
    EXPECT_EQ(request.CHttpBase::Start(), HttpError{});  // no transfer: nothing handed over
    EXPECT_EQ(request.CHttpBase::Start(), (HttpError{kHttpErrUser, kHttpCodeStartedTwice}));
    // The position in this table is the kind's number, so the order must follow the kinds.
    const char16_t* names[] = {u"ok", u"sys", u"crt", u"user", u"http", u"curl", u"webkit", u"dp"};
    for (int32_t kind = 0; kind < 8; ++kind) {
        EXPECT_EQ(std::u16string(HttpErrorKindName(kind)), names[kind]) << "kind " << kind;
    }
    EXPECT_EQ(std::u16string(HttpErrorKindName(8)), u"");
}

}  // namespace
}  // namespace httptest
