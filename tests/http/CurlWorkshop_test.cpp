// The transfer worker and the HTTP transfer against the loopback server: event order,
// headers, sinks, cancellation, and transport safety.
#include <curl/curl.h>

#include "tests/http/HttpTestSupport.h"

namespace httptest {
namespace {

using CurlWorkshopTest = HttpTest;

// Builds a body in which misplaced data shows. The letters step by 7, and each further run of 251
// bytes shifts them by one more: index 250 gives 1750 % 26 = 8, 'i', and index 251 gives (1757 +
// 1) % 26 = 16, 'q', where the plain step would give 'p'. A block that is lost, repeated or
// swapped therefore changes the text, which a single repeated letter would hide.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return s;
}

TEST_F(CurlWorkshopTest, OkAnswerGivesStartedOneHeaderBlockThenDone) {
    server.AddFile("/f.txt", "hello");
    // The order of these locals matters. They are destroyed in reverse, so the request goes first,
    // then the workshop, and last the listener that the request was given by address.
    RecordingListener listener;
    StartedWorkshop ws;
    // The null first argument means that no scheduler is involved; the request deals with the
    // workshop directly.
    TestRequest request(nullptr, &ws.workshop, Url("/f.txt"), &listener);
    // An empty HttpError says that the request was handed over, not that it succeeded. The outcome
    // of the transfer comes later, as the value of the done event.
    ASSERT_EQ(request.Start(), HttpError{});
    ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 1; }));

    // Comparing the whole sequence also catches an extra or repeated event, which a check for
    // single names would miss.
    EXPECT_EQ(listener.Sequence(), "started,header,done");
    ASSERT_EQ(listener.Count("header"), 1);
    const Event header = listener.Named("header")[0];
    EXPECT_EQ(header.value, 200);
    // Content-Type, Content-Length, Accept-Ranges, ETag, Last-Modified (and nothing from the
    // status line).
    EXPECT_EQ(header.headers.size(), 5u);
    EXPECT_EQ(header.headers.get(u"Content-Length").string(), u"5");
    EXPECT_EQ(header.headers.get(u"Accept-Ranges").string(), u"bytes");
    EXPECT_EQ(listener.Named("done")[0].value, 0);
    // The cast is unchecked. It holds because this request keeps its default sink; a test that
    // sets makeSink must not read the result this way.
    auto* sink = static_cast<OBufferStream*>(request.Http()->GetOutStream());
    EXPECT_EQ(sink->ToString(), "hello");
    EXPECT_EQ(request.Http()->GetPrimaryIp(), "127.0.0.1");
    EXPECT_EQ(request.Http()->GetHttpCode(), 200);
}

TEST_F(CurlWorkshopTest, RedirectGivesTwoHeaderEventsWithAccumulatedHeaders) {
    server.AddFile("/new.txt", "moved body");
    FaultSpec redirect;
    redirect.status = 301;
    redirect.location = "/new.txt";
    server.AddFault("/old.txt", redirect);
    RecordingListener listener;
    StartedWorkshop ws;
    TestRequest request(nullptr, &ws.workshop, Url("/old.txt"), &listener);
    EXPECT_EQ(HttpError{}, request.Start());
    ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 1; }));

    const auto headers = listener.Named("header");
    // One event for each answer on the way: the 301 first, then the 200 it leads to.
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].value, 301);
    EXPECT_EQ(headers[0].headers.get(u"Location").string(), u"/new.txt");
    EXPECT_EQ(headers[1].value, 200);
    // The second answer serves a plain file and has no Location of its own. Finding it here shows
    // that the header set is carried across the redirect and added to, not started afresh.
    EXPECT_EQ(headers[1].headers.get(u"Location").string(), u"/new.txt");
    EXPECT_EQ(headers[1].headers.get(u"Accept-Ranges").string(), u"bytes");
    // A name that occurs in a later answer takes the later value: "moved body" has 10 bytes.
    EXPECT_EQ(headers[1].headers.get(u"Content-Length").string(), u"10");
    EXPECT_EQ(listener.Named("done")[0].value, 0);
    EXPECT_EQ(static_cast<OBufferStream*>(request.Http()->GetOutStream())->ToString(),
              "moved body");
}

TEST_F(CurlWorkshopTest, ErrorStatusPostsNullHeadersPerLineKeepsThemAndFailsOnTheBody) {
    server.SetResponse("/missing", 404, "nothing here");
    RecordingListener listener;
    StartedWorkshop ws;
    TestRequest request(nullptr, &ws.workshop, Url("/missing"), &listener);
    EXPECT_EQ(HttpError{}, request.Start());
    ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 1; }));

    const auto headers = listener.Named("header");
    // Status line, Content-Type, Content-Length, blank line.
    ASSERT_GE(headers.size(), 4u);
    for (size_t i = 0; i < headers.size(); ++i) {
        // The status is already known when the first line is reported, so even the event for the
        // status line carries 404.
        EXPECT_EQ(headers[i].value, 404) << "line " << i;
        EXPECT_TRUE(headers[i].headers.isNull()) << "line " << i;
    }
    // libcurl reports this code when the write callback takes fewer bytes than it was offered. The
    // transfer ends by refusing the error page's body, which is why the sink below stays empty.
    EXPECT_EQ(listener.Named("done")[0].value, CURLE_WRITE_ERROR);
    EXPECT_EQ(static_cast<OBufferStream*>(request.Http()->GetOutStream())->ToString(), "");
    // Kept for whoever reads the answer after it (a busy server's Retry-After).
    EXPECT_EQ(u"12", request.Http()->ResponseHeaders().get(u"Content-Length").string());
}

TEST_F(CurlWorkshopTest, OkAnswerToARangeWhileResumingResetsTheSink) {
    const std::string file = Pattern(1000);
    server.AddFile("/r.bin", file);
    FaultSpec ignore;
    ignore.ignoreRange = true;
    server.AddFault("/r.bin", ignore);
    RecordingListener listener;
    StartedWorkshop ws;
    TestRequest request(nullptr, &ws.workshop, Url("/r.bin"), &listener);
    // An end of 0 leaves the range open, so the request asks for everything from byte 100 on.
    request.SetRange(100, 0);
    request.resuming = true;
    // Stands for what an earlier attempt left in the sink. The server ignores the range and sends
    // all 1000 bytes, so appending would give 1011 bytes with the old 11 in front. The sink has to
    // be emptied once the 200 shows that the body starts at byte 0.
    request.presetBody = "STALE BYTES";
    EXPECT_EQ(HttpError{}, request.Start());
    ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 1; }));

    EXPECT_EQ(server.RequestsFor("/r.bin").at(0).headers["range"], "bytes=100-");
    EXPECT_EQ(listener.Named("header").at(0).value, 200);
    EXPECT_EQ(static_cast<OBufferStream*>(request.Http()->GetOutStream())->ToString(), file);
}

TEST_F(CurlWorkshopTest, ProgressReportsAddUpToTheBodyOnlyWhenAsked) {
    // 3145745 bytes arrive in many pieces, and the odd 17 keeps the size from being a multiple of
    // a round block size, so a short last piece has to be counted too.
    const std::string file = Pattern(3 * 1024 * 1024 + 17);
    server.AddFile("/big.bin", file);
    for (bool notify : {true, false}) {
        RecordingListener listener;
        StartedWorkshop ws;
        TestRequest request(nullptr, &ws.workshop, Url("/big.bin"), &listener);
        request.notifyProgress = notify;
        EXPECT_EQ(HttpError{}, request.Start());
        ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 1; })) << notify;
        // The recv values are sizes of single pieces, not running totals, so their sum has to
        // match the file exactly.
        uint64_t sum = 0;
        for (const Event& e : listener.Named("recv")) {
            sum += static_cast<uint64_t>(e.value);
        }
        EXPECT_EQ(sum, notify ? file.size() : 0u) << notify;
        // No progress may follow the end, or a listener that has finished its work on done would
        // be called again.
        EXPECT_EQ(listener.events.back().name, "done") << notify;
        // The body has to be complete in both rounds; switching the reports off must not affect
        // the data.
        EXPECT_EQ(static_cast<OBufferStream*>(request.Http()->GetOutStream())->ToString().size(),
                  file.size());
    }
}

// Accepts every byte, holds them back, and cannot write them out.
class SinkThatCannotFlush : public OBaseStream {
public:
    // Returning the full count tells the caller that nothing went wrong, so the failure can be
    // noticed in Flush alone.
    int32_t Write(const void*, int32_t count) override { return count; }
    bool Flush() override { return false; }
    void Close() override {}
    void Reset() override {}
};

TEST_F(CurlWorkshopTest, BytesASinkCouldNotWriteOutAreNeitherProgressNorSuccess) {
    server.AddFile("/small.bin", Pattern(5000));
    RecordingListener listener;
    StartedWorkshop ws;
    TestRequest request(nullptr, &ws.workshop, Url("/small.bin"), &listener);
    request.notifyProgress = true;
    // The sink factory has to be in place before Start, because the transfer writes to whatever
    // sink it makes.
    request.makeSink = [] { return new SinkThatCannotFlush(); };
    EXPECT_EQ(HttpError{}, request.Start());
    ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 1; }));
    // Write took all 5000 bytes, so a recv event here would mean that progress is counted from
    // accepted bytes and not from flushed ones.
    EXPECT_EQ(0u, listener.Named("recv").size());
    EXPECT_EQ(CURLE_WRITE_ERROR, listener.Named("done")[0].value);
}

TEST_F(CurlWorkshopTest, PostSendsTheBodyHeaderLinesAndFormFields) {
    server.SetResponse("/post", 200, "ok");
    server.SetResponse("/form", 200, "ok");
    RecordingListener listener;
    StartedWorkshop ws;
    TestRequest post(nullptr, &ws.workshop, Url("/post"), &listener);
    post.SetMethod(CHttpBase::kPost);
    // 70003 bytes do not fit a 16-bit length, which would cut them to 4467, and the different tail
    // shows whether the last piece of the body arrived.
    post.postBody = std::string(70000, 'p') + "end";
    // The size is announced separately from the body, so it is taken after postBody has its final
    // value.
    post.SetPostSize(post.postBody.size());
    post.AddHeader("Content-Type:application/json;charset=utf-8");
    EXPECT_EQ(HttpError{}, post.Start());
    // The second request gives fields instead of a body and sets no size. It shares the listener
    // with the first, and both may run at the same time.
    TestRequest form(nullptr, &ws.workshop, Url("/form"), &listener);
    form.SetMethod(CHttpBase::kPost);
    form.AddFormField("sign", "abc123");
    form.AddFormField("data", "payload");
    EXPECT_EQ(HttpError{}, form.Start());
    // Either request may finish first. The test waits for both and then looks up what was sent by
    // path, not by order.
    ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 2; }));

    const RecordedRequest sent = server.RequestsFor("/post").at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, post.postBody);
    // The server records header names in lower case, so the lookups use that form; at() throws if
    // the header was not sent.
    EXPECT_EQ(sent.headers.at("content-type"), "application/json;charset=utf-8");
    EXPECT_EQ(sent.headers.at("user-agent"), "HTTP-NVKX-1.0");
    const RecordedRequest multipart = server.RequestsFor("/form").at(0);
    EXPECT_NE(multipart.headers.at("content-type").find("multipart/form-data"), std::string::npos);
    // In a multipart body a blank line separates a part's headers from its value. The searched
    // text spans that line, so it matches only if the value follows directly after the field name.
    EXPECT_NE(multipart.body.find("name=\"sign\"\r\n\r\nabc123"), std::string::npos);
    EXPECT_NE(multipart.body.find("name=\"data\"\r\n\r\npayload"), std::string::npos);
    for (const Event& e : listener.Named("done")) {
        EXPECT_EQ(e.value, 0);
    }
}

TEST_F(CurlWorkshopTest, AddThenRemoveBeforeTheWorkerRunsIsRemovedNeverStarted) {
    server.AddFile("/f.txt", "hello");
    RecordingListener listener;
    // The worker is left unstarted on purpose, so the add and the removal are both waiting when it
    // first looks. With a running worker the outcome would depend on timing.
    CCurlWorkshop workshop;
    ASSERT_TRUE(workshop.Init());
    TestRequest request(nullptr, &workshop, Url("/f.txt"), &listener);
    ASSERT_EQ(request.Start(), HttpError{});
    ASSERT_TRUE(workshop.Remove(request.GetCurl()));
    ASSERT_TRUE(workshop.StartThread());
    ASSERT_TRUE(RunUntil([&] { return listener.Count("removed") == 1; }));
    // Gives a wrongly started transfer time to show itself. Without the wait, the checks below
    // could pass before its events or its request arrived.
    RunFor(200);
    EXPECT_EQ(listener.Sequence(), "removed");
    EXPECT_TRUE(server.Requests().empty());
    // A transfer that never ran still has to give up its curl handle.
    EXPECT_EQ(request.GetCurl()->GetEasy(), nullptr);
}

TEST_F(CurlWorkshopTest, AddAfterRemoveCancelsTheRemoval) {
    server.AddFile("/f.txt", "hello");
    struct Case {
        const char* name;
        bool addFirst;  // Add, Remove, Add  versus  Remove, Add
    } cases[] = {{"remove-add", false}, {"add-remove-add", true}};
    for (const Case& c : cases) {
        RecordingListener listener;
        CCurlWorkshop workshop;
        ASSERT_TRUE(workshop.Init());
        TestRequest request(nullptr, &workshop, Url("/f.txt"), &listener);
        // The steps of Start are done by hand, so that the test and not Start decides when the
        // transfer is added.
        request.CreateTransfer();
        ASSERT_TRUE(request.Prepare());
        if (c.addFirst) {
            EXPECT_TRUE(workshop.Add(request.GetCurl()));
        }
        // In the remove-add case the transfer has not been added yet, so the result of this call
        // is left unchecked.
        workshop.Remove(request.GetCurl());
        EXPECT_TRUE(workshop.Add(request.GetCurl()));
        workshop.StartThread();
        ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 1; })) << c.name;
        // The absence of removed shows that the last call wins and the cancelled removal leaves no
        // trace. In the add-remove-add case it also shows that two adds run the transfer once.
        EXPECT_EQ(listener.Sequence(), "started,header,done") << c.name;
        EXPECT_EQ(listener.Count("started"), 1) << c.name;
        EXPECT_EQ(listener.Named("done")[0].value, 0) << c.name;
    }
}

TEST_F(CurlWorkshopTest, StoppingARunningRequestRemovesItsTransfer) {
    // Headers, then silence: no callback can be in flight when the request stops.
    AddSilentFile("/slow.bin", Pattern(100000));
    RecordingListener listener;
    StartedWorkshop ws;
    TestRequest request(nullptr, &ws.workshop, Url("/slow.bin"), &listener);
    EXPECT_EQ(HttpError{}, request.Start());
    ASSERT_TRUE(RunUntil([&] { return listener.Count("header") == 1; }));
    // A reference of its own keeps the transfer object alive for the checks below, even when the
    // request lets go of it.
    CRefPtr<CCurlBase> transfer = request.GetCurl();
    request.Stop();
    // The transfer turns invalid within Stop itself, before the worker has confirmed anything. The
    // removed event follows later through the main loop.
    EXPECT_FALSE(transfer->IsValid());
    ASSERT_TRUE(RunUntil([&] { return listener.Count("removed") == 1; }));
    EXPECT_EQ(listener.Count("done"), 0);
    // The worker releases the handle on its own thread, possibly after posting the removed event,
    // so this is polled and not checked once.
    ASSERT_TRUE(WaitFor([&] { return transfer->GetEasy() == nullptr; }));
}

TEST_F(CurlWorkshopTest, UnInitWithARunningTransferReleasesItAndPostsNothing) {
    AddSilentFile("/slow.bin", Pattern(100000));
    RecordingListener listener;
    CCurlWorkshop workshop;
    workshop.Init();
    workshop.StartThread();
    TestRequest request(nullptr, &workshop, Url("/slow.bin"), &listener);
    EXPECT_EQ(HttpError{}, request.Start());
    ASSERT_TRUE(RunUntil([&] { return listener.Count("header") == 1; }));
    const size_t before = listener.events.size();
    // The thread ends before UnInit runs. curl handles must not be used from two threads at once,
    // so the worker has to be gone before they are released.
    workshop.StopThread(CSimpleThread::kInfinite);
    workshop.UnInit();
    // Runs the loop so that an event posted during the shutdown would be delivered and change the
    // count.
    RunFor(200);
    EXPECT_EQ(listener.events.size(), before);
    EXPECT_EQ(request.GetCurl()->GetEasy(), nullptr);
    // After UnInit the workshop refuses work with a plain false instead of queueing it for a
    // worker that is gone.
    EXPECT_FALSE(workshop.Add(request.GetCurl()));
    EXPECT_FALSE(workshop.Remove(request.GetCurl()));
}

TEST_F(CurlWorkshopTest, RedirectToAnotherProtocolIsRefused) {
    const char* targets[] = {"file:///etc/hostname", "ftp://127.0.0.1:1/x"};
    for (size_t i = 0; i < std::size(targets); ++i) {
        FaultSpec redirect;
        redirect.status = 302;
        redirect.location = targets[i];
        server.AddFault("/jump", redirect);
        RecordingListener listener;
        StartedWorkshop ws;
        TestRequest request(nullptr, &ws.workshop, Url("/jump"), &listener);
        EXPECT_EQ(HttpError{}, request.Start());
        ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 1; })) << "row " << i;
        // The redirect answer itself is still reported. The refusal comes after it, when curl is
        // about to follow the target.
        EXPECT_EQ(listener.Named("header").at(0).value, 302) << "row " << i;
        EXPECT_EQ(listener.Named("done")[0].value, CURLE_UNSUPPORTED_PROTOCOL) << "row " << i;
        // Had the file target been followed, the sink would hold text from the local disk.
        EXPECT_EQ(static_cast<OBufferStream*>(request.Http()->GetOutStream())->ToString(), "")
            << "row " << i;
    }
}

TEST_F(CurlWorkshopTest, TlsVerifiesTheCertificateAgainstTheUrlsHostAndStaysTls) {
    TestHttpServer::Options tls;
    tls.tls = true;
    TestHttpServer good(tls);
    ASSERT_TRUE(good.Start());
    good.AddFile("/f.txt", "secret");
    tls.certName = "other";
    TestHttpServer other(tls);
    ASSERT_TRUE(other.Start());
    other.AddFile("/f.txt", "secret");
    const std::string port = std::to_string(good.port());
    TestHttpServer plain;
    ASSERT_TRUE(plain.Start());
    plain.AddFile("/f.txt", "secret");
    FaultSpec toPlain;
    toPlain.status = 302;
    toPlain.location = plain.BaseUrl() + "/f.txt";
    good.AddFault("/down.txt", toPlain, -1);
    // Copied for its status of 302; just the target differs. Both redirects start on the TLS
    // server, one leaving TLS and one staying on it.
    FaultSpec toTls = toPlain;
    toTls.location = good.BaseUrl() + "/f.txt";
    good.AddFault("/up.txt", toTls, -1);

    struct Case {
        const char* name;
        std::string url;
        bool pin;      // SetConnectIp 127.0.0.1 and the server's port
        bool testCa;   // trust the test CA
        int32_t curl;  // expected result
    } cases[] = {
        // The certificate names another host.
        {"other-cert", other.BaseUrl() + "/f.txt", false, true, CURLE_PEER_FAILED_VERIFICATION},
        {"ip-in-cert", good.BaseUrl() + "/f.txt", false, true, CURLE_OK},
        {"pinned-name-in-cert", "https://download.kxtest.invalid:" + port + "/f.txt", true, true,
         CURLE_OK},
        {"pinned-name-not-in-cert", "https://wrong.kxtest.invalid:" + port + "/f.txt", true, true,
         CURLE_PEER_FAILED_VERIFICATION},
        {"system-store-only", "https://download.kxtest.invalid:" + port + "/f.txt", true, false,
         CURLE_PEER_FAILED_VERIFICATION},
        // Not pinned: a name that exists nowhere fails as unknown, the fall-backs take over.
        {"unpinned-invalid-name", "https://download.kxtest.invalid:" + port + "/f.txt", false, true,
         CURLE_COULDNT_RESOLVE_HOST},
        // What started on https stays there.
        {"redirect-https-to-http", good.BaseUrl() + "/down.txt", false, true,
         CURLE_UNSUPPORTED_PROTOCOL},
        {"redirect-https-to-https", good.BaseUrl() + "/up.txt", false, true, CURLE_OK},
    };
    for (const Case& c : cases) {
        // The CA setting belongs to no single request, so each row sets it anew before Start;
        // otherwise a row would inherit the trust of the one before it.
        SetHttpCaBundle(c.testCa ? TestHttpServer::CaFile() : "");
        RecordingListener listener;
        StartedWorkshop ws;
        TestRequest request(nullptr, &ws.workshop, c.url, &listener);
        if (c.pin) {
            // The pin changes the address that is dialled, not the name that is checked. Two rows
            // reach the same server this way, and the one whose name is missing from the
            // certificate still fails.
            request.SetConnectIp(u"127.0.0.1", static_cast<uint32_t>(good.port()));
        }
        EXPECT_EQ(HttpError{}, request.Start());
        ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 1; })) << c.name;
        EXPECT_EQ(listener.Named("done")[0].value, c.curl) << c.name;
        const std::string body =
            static_cast<OBufferStream*>(request.Http()->GetOutStream())->ToString();
        // The plain server also offers "secret" under this path. An empty body in the
        // https-to-http row therefore shows that the redirect was not followed at all.
        EXPECT_EQ(body, c.curl == CURLE_OK ? "secret" : "") << c.name;
    }
    // The pinned request still sent its own host name.
    bool sawName = false;
    // Other rows reach this server under its address, so the name is searched for among all its
    // requests. The port is part of the Host value because it is not the default for https.
    for (const RecordedRequest& r : good.Requests()) {
        sawName = sawName || r.headers.at("host") == "download.kxtest.invalid:" + port;
    }
    EXPECT_TRUE(sawName);
}

TEST_F(CurlWorkshopTest, StopWakesAnIdleWorkerAtOnce) {
    // The stop may come before, during or after the worker's first wait. Repeating the round gives
    // a wake-up lost in between more chances to show, as a wait for the next poll.
    for (int i = 0; i < 20; ++i) {
        CCurlWorkshop workshop;
        ASSERT_TRUE(workshop.Init());
        ASSERT_TRUE(workshop.StartThread());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(workshop.StopThread(CSimpleThread::kInfinite));
        // Far below the worker's one-second safety poll: the stop woke it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
            << "round " << i;
        EXPECT_FALSE(workshop.IsRunning());
    }
}

TEST_F(CurlWorkshopTest, StartAddStopAndDestroyRepeatedly) {
    server.AddFile("/f.txt", "hello");
    for (int i = 0; i < 200; ++i) {
        RecordingListener listener;
        // The request is made without a workshop because it outlives the one in the inner block.
        // Its transfer is added by hand there.
        TestRequest request(nullptr, nullptr, Url("/f.txt"), &listener);
        {
            CCurlWorkshop workshop;
            ASSERT_TRUE(workshop.Init());
            ASSERT_TRUE(workshop.StartThread());
            request.CreateTransfer();
            ASSERT_TRUE(request.Prepare());
            ASSERT_TRUE(workshop.Add(request.GetCurl()));
            // Odd rounds also queue a removal, so the shutdown meets both a plain transfer and one
            // that is about to be removed.
            if (i % 2) {
                workshop.Remove(request.GetCurl());
            }
        }  // stops, releases and deletes with the transfer anywhere in its life
        // The worker is gone, so nothing new can be posted. One pass over the queue delivers what
        // is left, and the counts below are final.
        platform::PumpPendingMessages();
        // Whatever was delivered came at most once each, OnCurlStarted first.
        EXPECT_LE(listener.Count("started"), 1) << "round " << i;
        EXPECT_LE(listener.Count("done"), 1) << "round " << i;
        EXPECT_LE(listener.Count("removed"), 1) << "round " << i;
        // The shutdown may come before the transfer starts, so having no started event is a valid
        // outcome and the order is checked only when there is one.
        if (listener.Count("started")) {
            EXPECT_EQ(listener.events.front().name, "started") << "round " << i;
        }
    }
}

}  // namespace
}  // namespace httptest
