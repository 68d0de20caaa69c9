#include "commonlib/nettool/NetToolThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/thread/ThreadTestSupport.h"
#include "tools/testserver/FakeDnsServer.h"

namespace {

struct Result {
    int32_t code;
    uintptr_t context;
    std::string host;
    std::string text;
    bool onMainThread;
};

// Callbacks run on the main thread; the tests read these there too.
std::vector<Result> g_results;

void Record(int32_t code, uintptr_t context, const std::string& host, const std::string& text) {
    g_results.push_back({code, context, host, text, IsOnMainThread()});
}

class NetToolThreadTest : public threadtest::DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        g_results.clear();
    }
};

// A lookup that fails at once without any traffic (no entry is a usable server), for host
// "quick<n>.invalid".
bool QueueQuickLookup(CNetToolThread& thread, int n) {
    static int application;
    return StartSpareLookup(&application, thread, "quick" + std::to_string(n) + ".invalid", "none",
                            Record);
}

// The n of a quick lookup's result, -1 for other hosts.
int QuickNumber(const Result& result) {
    const std::string& host = result.host;
    if (host.rfind("quick", 0) != 0) {
        return -1;
    }
    return std::stoi(host.substr(5));
}

}  // namespace

TEST_F(NetToolThreadTest, HostsShorterThanThreeCharactersAreRefused) {
    CNetToolThread thread;
    int application = 0;
    EXPECT_FALSE(StartPing("ab", thread, 1, Record));
    EXPECT_FALSE(StartTraceRoute("ab", thread, 1, Record));
    EXPECT_FALSE(StartNSLookUp(1, thread, "ab", Record));
    EXPECT_FALSE(StartNSLookUp(0, thread, "abc.invalid", Record));
    EXPECT_FALSE(StartSpareLookup(&application, thread, "ab", "none", Record));
    EXPECT_FALSE(StartSpareLookup(nullptr, thread, "abc.invalid", "none", Record));
    EXPECT_FALSE(StartSpareLookup(&application, thread, "abc.invalid", "none", nullptr));
    EXPECT_FALSE(thread.IsRunning());
    // A task queued afterwards is the only one that reports.
    ASSERT_TRUE(StartSpareLookup(&application, thread, "abc.invalid", "none", Record));
    ASSERT_TRUE(threadtest::RunUntil([] { return g_results.size() == 1; }));
    threadtest::RunFor(100);
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].host, "abc.invalid");
    EXPECT_EQ(g_results[0].context, reinterpret_cast<uintptr_t>(&application));
}

TEST_F(NetToolThreadTest, ResultsArriveOnTheMainThreadInFinishingOrder) {
    FakeDnsServer silent;
    FakeDnsServer first("127.0.0.2");
    FakeDnsServer second("127.0.0.3");
    ASSERT_TRUE(silent.ok() && first.ok() && second.ok());
    first.AnswerWith(0x8180, {{1, "127.0.0.51", ""}, {1, "127.0.0.52", ""}});
    second.AnswerWith(0x8180, {{1, "127.0.0.61", ""}});
    CNetToolThread thread;
    int application = 0;
    // The first task waits out the silent server (1.5 s) before its second server answers;
    // the later ones answer at once but run only after it.
    ASSERT_TRUE(StartSpareLookup(&application, thread, "one.norvo.invalid",
                                 silent.Endpoint() + ";" + first.Endpoint(), Record));
    ASSERT_TRUE(
        StartSpareLookup(&application, thread, "two.norvo.invalid", second.Endpoint(), Record));
    ASSERT_TRUE(
        StartSpareLookup(&application, thread, "three.norvo.invalid", silent.Endpoint(), Record));
    ASSERT_TRUE(threadtest::RunUntil([] { return g_results.size() == 3; }));
    EXPECT_EQ(g_results[0].host, "one.norvo.invalid");
    EXPECT_EQ(g_results[0].code, 0);
    EXPECT_EQ(g_results[0].text, "127.0.0.51;127.0.0.52");
    EXPECT_EQ(g_results[1].host, "two.norvo.invalid");
    EXPECT_EQ(g_results[1].code, 0);
    EXPECT_EQ(g_results[1].text, "127.0.0.61");
    EXPECT_EQ(g_results[2].host, "three.norvo.invalid");
    EXPECT_EQ(g_results[2].code, -1);
    EXPECT_EQ(g_results[2].text, "");
    for (const Result& result : g_results) {
        EXPECT_TRUE(result.onMainThread) << result.host;
        EXPECT_EQ(result.context, reinterpret_cast<uintptr_t>(&application));
    }
}

TEST_F(NetToolThreadTest, BuiltInNameServersAreAskedWithoutAList) {
    // The build's name servers are loopback port 53; nothing listens there in the test, or
    // whatever does is not asked about this name: either way the task reports once.
    CNetToolThread thread;
    ASSERT_TRUE(StartNSLookUp(7, thread, "nslookup.kxtest.invalid", Record));
    ASSERT_TRUE(threadtest::RunUntil([] { return g_results.size() == 1; }));
    EXPECT_EQ(g_results[0].context, 7u);
    EXPECT_EQ(g_results[0].code == 0, !g_results[0].text.empty());
}

TEST_F(NetToolThreadTest, ATaskQueuedAfterTheWorkerEndedStartsANewOne) {
    CNetToolThread thread;
    ASSERT_TRUE(QueueQuickLookup(thread, 1));
    ASSERT_TRUE(threadtest::RunUntil([] { return g_results.size() == 1; }));
    ASSERT_TRUE(threadtest::WaitFor([&] { return !thread.IsRunning(); }));
    ASSERT_TRUE(QueueQuickLookup(thread, 2));
    ASSERT_TRUE(threadtest::RunUntil([] { return g_results.size() == 2; }));
    EXPECT_EQ(QuickNumber(g_results[1]), 2);
}

// A worker that lingers for a while after it has given up the queue, so a task can be
// queued exactly in the window where the worker is leaving but has not ended.
class LingeringThread : public CNetToolThread {
public:
    ~LingeringThread() { StopThread(kInfinite); }
    void Run() override {
        CNetToolThread::Run();
        left = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::atomic<bool> left{false};
};

TEST_F(NetToolThreadTest, ATaskQueuedWhileTheWorkerIsLeavingStillRuns) {
    LingeringThread thread;
    for (int round = 1; round <= 3; ++round) {
        thread.left = false;
        ASSERT_TRUE(QueueQuickLookup(thread, 2 * round));
        ASSERT_TRUE(threadtest::WaitFor([&] { return thread.left.load(); }));
        ASSERT_TRUE(thread.IsRunning());  // still leaving
        ASSERT_TRUE(QueueQuickLookup(thread, 2 * round + 1));
        ASSERT_TRUE(threadtest::RunUntil(
            [&] { return g_results.size() == static_cast<size_t>(2 * round); }, 5000))
            << "round " << round;
        EXPECT_EQ(QuickNumber(g_results.back()), 2 * round + 1);
    }
}

// Two threads queue quick tasks with short pauses, so many of them land while the worker is
// on its way out after emptying the queue. Every one of them must run.
TEST_F(NetToolThreadTest, TasksQueuedWhileTheWorkerLeavesStillRun) {
    constexpr int kPerThread = 300;
    CNetToolThread thread;
    std::atomic<int> refused{0};
    auto queueMany = [&](int base) {
        for (int i = 0; i < kPerThread; ++i) {
            if (!QueueQuickLookup(thread, base + i)) {
                ++refused;
            }
            std::this_thread::sleep_for(std::chrono::microseconds((i * 37) % 400));
        }
    };
    std::thread a(queueMany, 1000);
    std::thread b(queueMany, 2000);
    const bool all = threadtest::RunUntil([] { return g_results.size() == 2 * kPerThread; }, 60000);
    a.join();
    b.join();
    EXPECT_EQ(refused.load(), 0);
    ASSERT_TRUE(all) << g_results.size() << " of " << 2 * kPerThread << " callbacks";
    // Each queueing thread's tasks finish in its own queueing order.
    int lastA = 0, lastB = 0;
    for (const Result& result : g_results) {
        const int n = QuickNumber(result);
        int& last = n < 2000 ? lastA : lastB;
        EXPECT_GT(n, last);
        last = n;
    }
}

TEST_F(NetToolThreadTest, StopDuringAQueryEndsPromptlyAndKeepsTheRest) {
    FakeDnsServer silent;
    ASSERT_TRUE(silent.ok());
    const std::string servers =
        silent.Endpoint() + ";" + silent.Endpoint() + ";" + silent.Endpoint();
    CNetToolThread thread;
    int application = 0;
    ASSERT_TRUE(StartSpareLookup(&application, thread, "slow.norvo.invalid", servers, Record));
    ASSERT_TRUE(QueueQuickLookup(thread, 5));
    ASSERT_TRUE(threadtest::WaitFor([&] { return silent.Queries().size() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(thread.StopThread(CSimpleThread::kInfinite));
    EXPECT_LT(threadtest::Seconds(start), 1.0);  // not the 4.5 s the servers would take
    // The interrupted task still reports, once; the queued one waits for the next start.
    ASSERT_TRUE(threadtest::RunUntil([] { return g_results.size() == 1; }));
    EXPECT_EQ(g_results[0].host, "slow.norvo.invalid");
    EXPECT_EQ(g_results[0].code, -1);
    EXPECT_EQ(silent.Queries().size(), 1u);
    ASSERT_TRUE(QueueQuickLookup(thread, 6));
    ASSERT_TRUE(threadtest::RunUntil([] { return g_results.size() == 3; }));
    EXPECT_EQ(QuickNumber(g_results[1]), 5);
    EXPECT_EQ(QuickNumber(g_results[2]), 6);
}

TEST_F(NetToolThreadTest, DestroyingTheThreadDropsQueuedTasks) {
    FakeDnsServer silent;
    ASSERT_TRUE(silent.ok());
    {
        CNetToolThread thread;
        int application = 0;
        ASSERT_TRUE(StartSpareLookup(&application, thread, "slow.norvo.invalid", silent.Endpoint(),
                                     Record));
        ASSERT_TRUE(QueueQuickLookup(thread, 9));
        ASSERT_TRUE(threadtest::WaitFor([&] { return silent.Queries().size() == 1; }));
    }
    threadtest::RunFor(200);
    ASSERT_EQ(g_results.size(), 1u);  // the running one reported; the queued one never ran
    EXPECT_EQ(g_results[0].host, "slow.norvo.invalid");
}
