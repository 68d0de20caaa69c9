#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/thread/SteadyClock.h"
#include "tests/thread/ThreadTestSupport.h"

namespace {

using namespace std::chrono_literals;
using threadtest::DispatcherTest;
using threadtest::RunFor;
using threadtest::RunUntil;

std::vector<int> g_order;  // main thread only
std::atomic<int> g_offMain{0};

void Record(int value, int /*unused*/) {
    if (!IsOnMainThread()) {
        g_offMain.fetch_add(1);
    }
    g_order.push_back(value);
}

class MainThreadTaskTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        g_order.clear();
        g_offMain = 0;
    }
};

TEST_F(MainThreadTaskTest, DispatchWindowAndMessage) {
    EXPECT_NE(GetDispatchWindow(), nullptr);
    EXPECT_EQ(GetDispatchMessage(), platform::RegisterWindowMessage(u"com.norvo.MainThreadFired"));
    EXPECT_GE(GetDispatchMessage(), platform::kFirstRegisteredMessage);
    platform::HWND window = GetDispatchWindow();
    EXPECT_TRUE(CreateDispatchWindow());  // exists: nothing changes
    EXPECT_EQ(GetDispatchWindow(), window);
}

// Two tasks (here: a burst of 200) posted in a row from one worker run in that order and
// produce one dispatch message.
TEST_F(MainThreadTaskTest, BurstFromAWorkerRunsInOrderWithOneMessage) {
    const MainThreadDispatchStats before = GetMainThreadDispatchStats();
    std::thread worker([] {
        for (int i = 0; i < 200; ++i) {
            EXPECT_TRUE(RunOnMainThread(Record, i, 0));
        }
    });
    worker.join();
    const MainThreadDispatchStats posted = GetMainThreadDispatchStats();
    EXPECT_EQ(posted.messagesPosted - before.messagesPosted, 1u);
    EXPECT_EQ(GetQueuedMainThreadTaskCount(), 200u);

    ASSERT_TRUE(RunUntil([] { return g_order.size() == 200; }));
    RunFor(20);
    const MainThreadDispatchStats after = GetMainThreadDispatchStats();
    EXPECT_EQ(after.passes - before.passes, 1u);
    EXPECT_EQ(after.messagesPosted - before.messagesPosted, 1u);
    EXPECT_EQ(g_offMain.load(), 0);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(g_order[i], i);
    }
}

void PostFollowUp(int value, int followUp) {
    g_order.push_back(value);
    RunOnMainThread(Record, followUp, 0);
}

TEST_F(MainThreadTaskTest, ATaskPostedFromExecuteRunsLaterInTheSamePass) {
    const MainThreadDispatchStats before = GetMainThreadDispatchStats();
    RunOnMainThread(PostFollowUp, 1, 3);
    RunOnMainThread(Record, 2, 0);
    ASSERT_TRUE(RunUntil([] { return g_order.size() == 3; }));
    EXPECT_EQ(g_order, (std::vector<int>{1, 2, 3}));
    RunFor(20);
    const MainThreadDispatchStats after = GetMainThreadDispatchStats();
    EXPECT_EQ(after.passes - before.passes, 1u);
    EXPECT_EQ(after.messagesPosted - before.messagesPosted, 1u);
}

// Tasks with the argument kinds the engine uses.
class Payload : public CRefThreadSafeBase<Payload> {
public:
    explicit Payload(std::atomic<int>* gone) : m_gone(gone) {}
    virtual ~Payload() { m_gone->fetch_add(1); }
    int hits = 0;

private:
    std::atomic<int>* m_gone;
};

void OnPayload(const CRefPtr<Payload>& payload, uint32_t bytes, std::string text) {
    payload->hits += static_cast<int>(bytes) + static_cast<int>(text.size());
}

void OnResult(int code, void* context, std::string first, std::string second) {
    *static_cast<std::string*>(context) = std::to_string(code) + first + second;
}

TEST_F(MainThreadTaskTest, StoredArgumentsAreCopiedAndReleasedAfterExecute) {
    std::atomic<int> gone{0};
    std::string result;
    Payload* raw = nullptr;
    {
        CRefPtr<Payload> payload(new Payload(&gone));
        raw = payload.get();
        std::thread worker([&] {
            std::string text = "abc";
            RunOnMainThread(OnPayload, payload, 10u, text);
            text = "changed";  // the task holds its own copy
            RunOnMainThread(OnResult, 5, static_cast<void*>(&result), std::string("x"),
                            std::string("y"));
        });
        worker.join();
        ASSERT_TRUE(RunUntil([&] { return !result.empty(); }));
        EXPECT_EQ(raw->hits, 13);
        EXPECT_EQ(result, "5xy");
        EXPECT_EQ(gone.load(), 0);
    }
    EXPECT_EQ(gone.load(), 1);  // the task released its reference after Execute
}

std::atomic<int> g_executed{0};
std::atomic<int> g_destroyed{0};

class CountingTask : public MainThreadTaskBase {
public:
    ~CountingTask() override { g_destroyed.fetch_add(1); }
    void Execute() override { g_executed.fetch_add(1); }
};

TEST_F(MainThreadTaskTest, DestroyDispatcherDropsQueuedTasksUnrun) {
    g_executed = 0;
    g_destroyed = 0;
    for (int i = 0; i < 5; ++i) {
        CRefPtr<MainThreadTaskBase> task(new CountingTask);
        EXPECT_TRUE(PostMainThreadTask(&ExecuteMainThreadTask, task));
    }
    EXPECT_EQ(g_destroyed.load(), 0);
    DestroyDispatcher();
    EXPECT_EQ(g_destroyed.load(), 5);
    EXPECT_EQ(g_executed.load(), 0);
    EXPECT_EQ(GetDispatchWindow(), nullptr);
    RunFor(30);  // the dispatch message of the old window is dropped
    EXPECT_EQ(g_executed.load(), 0);

    // Without a window a post is refused and the task released at once.
    CRefPtr<MainThreadTaskBase> late(new CountingTask);
    EXPECT_FALSE(PostMainThreadTask(&ExecuteMainThreadTask, late));
    late.reset();
    EXPECT_EQ(g_destroyed.load(), 6);

    // A new dispatcher delivers again.
    ASSERT_TRUE(CreateDispatchWindow());
    RunOnMainThread(Record, 9, 0);
    ASSERT_TRUE(RunUntil([] { return g_order.size() == 1; }));
}

// The 50 ms budget, on an injected clock: each task advances it by exactly 1 ms, so one
// message runs 51 tasks (50 ms is not yet "more than 0.05 s") and re-posts.
struct FakeTime {
    std::atomic<int64_t> ms{0};
};
FakeTime g_fake;
std::vector<uint64_t> g_passOfTask;

void OneMillisecondTask(int index, int) {
    g_fake.ms.fetch_add(1);
    g_passOfTask[index] = GetMainThreadDispatchStats().passes;
}

TEST_F(MainThreadTaskTest, BudgetOnAnInjectedClockRunsFiftyOneTasksPerMessage) {
    g_fake.ms = 1'000'000'000'000;  // some wall time in ms
    SteadyClockSources sources;
    sources.wallMs = [] { return g_fake.ms.load(); };
    sources.counter = [] { return g_fake.ms.load(); };
    sources.frequency = 1000;
    sources.tickCount = [] { return static_cast<uint32_t>(g_fake.ms.load()); };
    SetSteadyClockSourcesForTesting(sources);

    constexpr int kTasks = 1000;
    g_passOfTask.assign(kTasks, 0);
    const MainThreadDispatchStats before = GetMainThreadDispatchStats();
    for (int i = 0; i < kTasks; ++i) {
        RunOnMainThread(OneMillisecondTask, i, 0);
    }
    EXPECT_EQ(GetMainThreadDispatchStats().messagesPosted - before.messagesPosted, 1u);
    ASSERT_TRUE(RunUntil([] { return GetQueuedMainThreadTaskCount() == 0; }));
    RunFor(20);
    SetSteadyClockSourcesForTesting();

    const MainThreadDispatchStats after = GetMainThreadDispatchStats();
    std::vector<int> perPass;
    for (int i = 0; i < kTasks; ++i) {
        const size_t pass = g_passOfTask[i] - before.passes;  // 1-based
        ASSERT_GE(pass, 1u);
        if (perPass.size() < pass) {
            perPass.resize(pass, 0);
        }
        ++perPass[pass - 1];
    }
    ASSERT_GE(perPass.size(), 19u);
    for (size_t p = 0; p + 1 < perPass.size(); ++p) {
        EXPECT_GE(perPass[p], 50) << "pass " << p;
        EXPECT_LE(perPass[p], 51) << "pass " << p;
    }
    EXPECT_EQ(after.tasksRun - before.tasksRun, uint64_t(kTasks));
    // Every message but the first was a re-post; each message made one pass.
    EXPECT_EQ(after.messagesPosted - before.messagesPosted, 1 + (after.reposts - before.reposts));
    EXPECT_EQ(after.passes - before.passes, after.messagesPosted - before.messagesPosted);
}

void SleepOneMillisecond(int index, int) {
    std::this_thread::sleep_for(1ms);
    g_passOfTask[index] = GetMainThreadDispatchStats().passes;
}

// The same with real 1 ms tasks and the real clock: about 50 per message, and the loop gets
// control back in between (a timer of the loop gets its turn while tasks are queued).
std::atomic<int> g_ticks{0};
void CountTick(platform::HWND, platform::UINT, platform::UINT_PTR, uint32_t) {
    g_ticks.fetch_add(1);
}

TEST_F(MainThreadTaskTest, ThousandOneMillisecondTasksYieldEveryFiftyMilliseconds) {
    constexpr int kTasks = 1000;
    g_passOfTask.assign(kTasks, 0);
    g_ticks = 0;
    const MainThreadDispatchStats before = GetMainThreadDispatchStats();
    for (int i = 0; i < kTasks; ++i) {
        RunOnMainThread(SleepOneMillisecond, i, 0);
    }
    platform::UINT_PTR timer = platform::SetTimer(nullptr, 0, 20, CountTick);
    ASSERT_TRUE(RunUntil([] { return GetQueuedMainThreadTaskCount() == 0; }, 60000));
    platform::KillTimer(nullptr, timer);
    const MainThreadDispatchStats after = GetMainThreadDispatchStats();
    const uint64_t passes = after.passes - before.passes;
    // About 1000 / 50 = 20 passes; a slow machine makes each 1 ms sleep longer (fewer tasks
    // per pass, more passes), but a pass never runs more than 51 of them.
    EXPECT_GE(passes, kTasks / 51u);
    EXPECT_LE(passes, 500u);
    EXPECT_GE(after.reposts - before.reposts, passes - 1);
    std::vector<int> perPass(passes + 1, 0);
    for (int i = 0; i < kTasks; ++i) {
        const uint64_t pass = g_passOfTask[i] - before.passes;
        ASSERT_GE(pass, 1u);
        ASSERT_LE(pass, passes);
        ++perPass[pass];
    }
    for (uint64_t p = 1; p <= passes; ++p) {
        EXPECT_LE(perPass[p], 51) << "pass " << p;
    }
    EXPECT_GE(perPass[1], 5) << "the first pass stopped far too early";
    EXPECT_GE(g_ticks.load(), 1) << "the timer never ran between passes";
}

}  // namespace
