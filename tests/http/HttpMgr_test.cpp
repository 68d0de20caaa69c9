// The request scheduler: limits, order, identifiers, delays, time-outs, the API engine and
// the real main loop.
#include <memory>
#include <thread>

#include "platform/Time.h"
#include "tests/http/HttpTestSupport.h"

namespace httptest {
namespace {

using HttpMgrTest = HttpTest;

// Requests without a workshop: Start prepares a transfer and hands it to nobody, so a
// started request stays running until it is stopped.
std::vector<std::unique_ptr<TestRequest>> MakeRequests(CHttpMgr& mgr, int count,
                                                       int32_t priority = 0) {
    std::vector<std::unique_ptr<TestRequest>> requests;
    for (int i = 0; i < count; ++i) {
        // The manager is given plain addresses. Each request lives in its own allocation, so the
        // addresses stay valid while the vector grows or is moved.
        requests.push_back(std::make_unique<TestRequest>(&mgr, nullptr, "http://127.0.0.1:9/"));
        requests.back()->SetPriority(priority);
    }
    return requests;
}

TEST_F(HttpMgrTest, StartsAtMostTheLimitAndTheNextWhenOneLeaves) {
    // Declared before the requests, so it is destroyed after them and their pointer to it stays
    // good.
    CHttpMgr mgr(10);
    auto requests = MakeRequests(mgr, 12);
    for (auto& r : requests) {
        mgr.Add(r.get());
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i]->IsStarted(), i < 10) << "request " << i;
    }
    EXPECT_EQ(mgr.GetRunning(), 10);

    // Stopping one request starts the next within the same call, without the main loop. Request 10
    // takes the slot, so 10 are still running, and 11 of the 12 remain listed.
    requests[3]->Stop();
    EXPECT_TRUE(requests[10]->IsStarted());
    EXPECT_FALSE(requests[11]->IsStarted());
    EXPECT_EQ(mgr.GetRunning(), 10);
    EXPECT_EQ(mgr.GetRequestCount(), 11u);
    EXPECT_EQ(requests[3]->GetMgr(), nullptr);
}

TEST_F(HttpMgrTest, PriorityOneOvertakesWaitingPriorityZero) {
    CHttpMgr mgr(2);
    auto low = MakeRequests(mgr, 4, 0);
    for (auto& r : low) {
        mgr.Add(r.get());
    }
    // With a limit of 2, low[0] and low[1] are running and low[2] and low[3] wait. This request
    // comes last, yet it has to take the first slot that falls free.
    TestRequest high(&mgr, nullptr, "http://127.0.0.1:9/");
    high.SetPriority(1);
    TestRequest never(&mgr, nullptr, "http://127.0.0.1:9/");
    never.SetPriority(2);
    mgr.Add(&high);
    mgr.Add(&never);
    EXPECT_FALSE(high.IsStarted());  // no free slot yet

    low[0]->Stop();
    EXPECT_TRUE(high.IsStarted());
    EXPECT_FALSE(low[2]->IsStarted());
    low[1]->Stop();
    EXPECT_TRUE(low[2]->IsStarted());
    EXPECT_FALSE(low[3]->IsStarted());
    high.Stop();
    // The stop before this one already gave its slot to low[3]. This one leaves a slot empty, so
    // the priority 2 request is passed over even with room to run.
    low[2]->Stop();
    EXPECT_TRUE(low[3]->IsStarted());
    EXPECT_FALSE(never.IsStarted());  // other priorities never start
}

TEST_F(HttpMgrTest, AddingTwiceKeepsOneEntryAndItsIdentifier) {
    CHttpMgr mgr(10);
    TestRequest a(&mgr, nullptr, "http://127.0.0.1:9/a");
    TestRequest b(&mgr, nullptr, "http://127.0.0.1:9/b");
    const uint64_t idA = mgr.Add(&a);
    EXPECT_EQ(mgr.Add(&a), idA);
    EXPECT_EQ(mgr.GetRequestCount(), 1u);
    const uint64_t idB = mgr.Add(&b);
    // The lower 32 bits of an identifier are a running number, and adding a known request again
    // must not use one up.
    EXPECT_EQ(static_cast<uint32_t>(idB), static_cast<uint32_t>(idA) + 1);
    const uint32_t now = platform::GetTickCount();
    // The upper 32 bits hold the tick count at the time of adding. The unsigned subtraction stays
    // right even if the counter wraps between the two readings.
    EXPECT_LE(now - static_cast<uint32_t>(idB >> 32), 1000u);
}

TEST_F(HttpMgrTest, FailedStartsReachDone) {
    struct Case {
        HttpError start;
        HttpError done;
    } cases[] = {
        {{kHttpErrUser, kHttpCodeNothingToDo}, {kHttpErrOk, 0}},
        {{kHttpErrSys, 3}, {kHttpErrSys, 3}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (bool stopOnDone : {true, false}) {
            CHttpMgr mgr(10);
            TestRequest request(&mgr, nullptr, "http://127.0.0.1:9/");
            // Makes Start return this error at once, so the request fails inside Add.
            request.startResult = cases[i].start;
            // A Done that keeps the request listed must not make the scheduler spin.
            request.stopOnDone = stopOnDone;
            TestRequest next(&mgr, nullptr, "http://127.0.0.1:9/");
            mgr.Add(&request);
            // Done has been called by the time Add returns, and exactly once, even where the
            // request stays listed and could be picked up again.
            ASSERT_EQ(request.done.size(), 1u) << "row " << i << " stop " << stopOnDone;
            EXPECT_EQ(request.done[0], cases[i].done) << "row " << i;
            EXPECT_FALSE(request.IsScheduled()) << "row " << i;
            mgr.Add(&next);
            EXPECT_TRUE(next.IsStarted()) << "row " << i;
            // The failed start must give its slot back; a leaked one would make this 2.
            EXPECT_EQ(mgr.GetRunning(), 1) << "row " << i;
        }
    }
}

TEST_F(HttpMgrTest, DelayedRequestStartsOnTheFirstCheckAfterHalfASecond) {
    CHttpMgr mgr(10);
    TestRequest request(&mgr, nullptr, "http://127.0.0.1:9/");
    // The mark has to be set before Add, which would otherwise start the request right away.
    request.MarkDelayed(platform::GetTickCount());
    mgr.Add(&request);
    EXPECT_FALSE(request.IsStarted());
    mgr.CheckDelayed();
    EXPECT_FALSE(request.IsStarted());
    // About 300 ms have passed at the next check, too few; after the second wait it is about 600
    // ms, beyond the 500 ms limit. Time alone starts nothing, the request waits for a call of
    // CheckDelayed.
    RunFor(300);
    mgr.CheckDelayed();
    EXPECT_FALSE(request.IsStarted());
    RunFor(300);
    mgr.CheckDelayed();
    EXPECT_TRUE(request.IsStarted());
    EXPECT_FALSE(request.IsDelayed());
}

// The application's 500 ms timer: time-outs every second tick, delays every tick.
CHttpMgr* g_timedMgr = nullptr;
int g_timerTicks = 0;
void ApplicationTimer(platform::HWND, platform::UINT, platform::UINT_PTR, uint32_t) {
    // The count is tested before it is raised, so ticks 0, 2, 4 and so on check the time-outs,
    // once a second.
    if (g_timerTicks++ % 2 == 0) {
        g_timedMgr->CheckTimeouts();
    }
    g_timedMgr->CheckDelayed();
}

TEST_F(HttpMgrTest, StalledTransferTimesOutWithUserCode3002) {
    AddSilentFile("/stall.bin", std::string(10000, 's'));
    StartedWorkshop ws;
    CHttpMgr mgr(10);
    TestRequest request(&mgr, &ws.workshop, Url("/stall.bin"));
    request.SetTimeout(300);
    g_timedMgr = &mgr;
    g_timerTicks = 0;
    // The first tick comes after about 500 ms and already checks time-outs, so the limit of 300 ms
    // is normally noticed there and not at 300 ms sharp.
    const platform::UINT_PTR timer = platform::SetTimer(nullptr, 0, 500, &ApplicationTimer);
    ASSERT_NE(timer, 0u);
    mgr.Add(&request);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntil([&] { return !request.done.empty(); }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The callback uses mgr through the global, so the timer has to end before mgr is destroyed.
    platform::KillTimer(nullptr, timer);

    EXPECT_EQ(request.done[0], (HttpError{kHttpErrUser, kHttpCodeTimeout}));
    EXPECT_EQ(request.started, 1);
    // The status arrived before the stall, so it was the silence during the body that ran into the
    // time-out.
    EXPECT_EQ(request.statuses, std::vector<int32_t>{200});
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_EQ(mgr.GetRequestCount(), 0u);
    EXPECT_EQ(request.StartTick(), 0u);
}

TEST_F(HttpMgrTest, ApiEngineDeliversEventsOnTheMainLoop) {
    server.AddFile("/script.ini", "[Install]\r\nVersion=1\r\n");
    HttpInit();
    ASSERT_NE(GetApiWorkshop(), nullptr);
    ASSERT_NE(GetApiHttpMgr(), nullptr);
    CCurlWorkshop* workshop = GetApiWorkshop();
    HttpInit();  // a second call creates nothing
    EXPECT_EQ(GetApiWorkshop(), workshop);
    {
        // The inner block destroys the request before HttpUnInit takes away the manager and the
        // workshop it points to.
        TestRequest request(GetApiHttpMgr(), GetApiWorkshop(), Url("/script.ini"));
        // The loop's exit code tells the two ways out apart: 0 from here, 1 from the guard timer.
        request.onDone = [](int32_t, int32_t) { platform::PostQuitMessage(0); };
        // A guard against a hang: quits with 1 after 10 s.
        const platform::UINT_PTR guard = platform::SetTimer(
            nullptr, 0, 10000, [](platform::HWND, platform::UINT, platform::UINT_PTR, uint32_t) {
                platform::PostQuitMessage(1);
            });
        GetApiHttpMgr()->Add(&request);
        EXPECT_EQ(platform::RunMessageLoop(), 0);
        platform::KillTimer(nullptr, guard);
        ASSERT_EQ(request.done.size(), 1u);
        // Success is reported here with the curl kind and code 0, so a caller has to look at the
        // code and not at the kind alone.
        EXPECT_EQ(request.done[0], (HttpError{kHttpErrCurl, 0}));
        EXPECT_EQ(request.body, "[Install]\r\nVersion=1\r\n");
        EXPECT_EQ(request.started, 1);
        EXPECT_EQ(GetApiHttpMgr()->GetRequestCount(), 0u);
    }
    HttpUnInit();
    EXPECT_EQ(GetApiWorkshop(), nullptr);
    EXPECT_EQ(GetApiHttpMgr(), nullptr);
}

TEST_F(HttpMgrTest, EventsForADeletedManagerAreDropped) {
    server.AddFile("/f.txt", "hello");
    StartedWorkshop ws;
    // Held by pointer so that it can be deleted while the request and the workshop still exist.
    auto mgr = std::make_unique<CHttpMgr>(10);
    TestRequest request(mgr.get(), &ws.workshop, Url("/f.txt"));
    mgr->Add(&request);
    // Without running the loop: the worker finishes, posts, and releases the handle; then
    // the manager goes before the loop delivers anything.
    const CRefPtr<CCurlBase> transfer = request.GetCurl();
    // This wait does not run the main loop, so the events stay queued. A released handle shows
    // that the worker is finished with the transfer.
    ASSERT_TRUE(WaitFor([&] { return transfer->GetEasy() == nullptr; }));
    mgr->Clear();
    mgr.reset();
    RunFor(100);  // the queued events run and find no listener
    EXPECT_TRUE(request.done.empty());
}

}  // namespace
}  // namespace httptest
