// Shutdown races: the dispatcher and worker threads are created and destroyed many times
// while work is in flight. Bounded in time: the loops stop early on a slow machine (the
// sanitizer builds) but always run a good number of iterations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/thread/SimpleThread.h"
#include "tests/thread/ThreadTestSupport.h"

namespace {

using threadtest::Seconds;

constexpr int kIterations = 3000;
constexpr double kTimeBudgetSeconds = 20.0;
constexpr int kMinimumIterations = 200;

std::atomic<int64_t> g_created{0};
std::atomic<int64_t> g_destroyed{0};
std::atomic<int64_t> g_executed{0};
std::atomic<int64_t> g_offMain{0};

class TrackedTask : public MainThreadTaskBase {
public:
    TrackedTask() { g_created.fetch_add(1); }
    ~TrackedTask() override { g_destroyed.fetch_add(1); }
    void Execute() override {
        if (!IsOnMainThread()) {
            g_offMain.fetch_add(1);
        }
        g_executed.fetch_add(1);
    }
};

// A worker that posts tasks to the main thread until told to stop.
class PostingThread : public CSimpleThread {
public:
    ~PostingThread() { StopThread(kInfinite); }
    void Run() override {
        while (!m_stop) {
            CRefPtr<MainThreadTaskBase> task(new TrackedTask);
            if (PostMainThreadTask(&ExecuteMainThreadTask, task)) {
                posted.fetch_add(1);
            }
            if (++attempts % 64 == 0) {
                WaitForStop(1);  // bursts, so the queue stays bounded
            }
        }
    }
    std::atomic<int64_t> posted{0};
    int64_t attempts = 0;
};

void ResetCounters() {
    g_created = 0;
    g_destroyed = 0;
    g_executed = 0;
    g_offMain = 0;
}

TEST(ShutdownRace, DispatcherAndPostingWorkerCreatedAndDestroyedRepeatedly) {
    ResetCounters();
    auto start = std::chrono::steady_clock::now();
    int iterations = 0;
    for (; iterations < kIterations; ++iterations) {
        if (iterations >= kMinimumIterations && Seconds(start) > kTimeBudgetSeconds) {
            break;
        }
        ASSERT_TRUE(CreateDispatchWindow());
        PostingThread worker;
        ASSERT_TRUE(worker.StartThread());
        // Let a few tasks through on some iterations, none on others.
        if (iterations % 3 != 0) {
            platform::PumpPendingMessages();
        }
        if (iterations % 2 == 0) {
            // The dispatcher goes first while the worker still posts (its posts are refused).
            DestroyDispatcher();
            ASSERT_TRUE(worker.StopThread(CSimpleThread::kInfinite));
        } else {
            ASSERT_TRUE(worker.StopThread(CSimpleThread::kInfinite));
            platform::PumpPendingMessages();
            DestroyDispatcher();
        }
    }
    platform::PumpPendingMessages();
    EXPECT_GE(iterations, kMinimumIterations);
    EXPECT_EQ(g_offMain.load(), 0);
    EXPECT_EQ(g_created.load(), g_destroyed.load()) << "a task leaked or was freed twice";
    EXPECT_LE(g_executed.load(), g_created.load());
    RecordProperty("iterations", iterations);
}

// Workers start and stop many times; Run returns at once on some iterations (racing the
// stop with its own end) and waits for the stop on others.
class FlickerThread : public CSimpleThread {
public:
    ~FlickerThread() { StopThread(kInfinite); }
    void Run() override {
        runs.fetch_add(1);
        if (!quick) {
            while (!m_stop) {
                WaitForStop(100);
            }
        }
    }
    bool quick = false;  // set by the controller only while no thread runs
    std::atomic<int> runs{0};
};

TEST(ShutdownRace, WorkerStartedAndStoppedRepeatedly) {
    FlickerThread thread;
    auto start = std::chrono::steady_clock::now();
    int iterations = 0;
    for (; iterations < kIterations; ++iterations) {
        if (iterations >= kMinimumIterations && Seconds(start) > kTimeBudgetSeconds) {
            break;
        }
        thread.quick = iterations % 2 == 0;
        ASSERT_TRUE(thread.StartThread());
        ASSERT_TRUE(thread.StopThread(5000));
        ASSERT_FALSE(thread.IsRunning());
    }
    EXPECT_EQ(thread.runs.load(), iterations);
    EXPECT_GE(iterations, kMinimumIterations);
}

// Tasks in flight while workers that own them stop: every task is run or dropped exactly once.
TEST(ShutdownRace, ManyWorkersPostingWhileTheMainThreadDispatches) {
    ResetCounters();
    ASSERT_TRUE(CreateDispatchWindow());
    {
        PostingThread workers[4];
        for (auto& worker : workers) {
            ASSERT_TRUE(worker.StartThread());
        }
        threadtest::RunFor(300);
        for (auto& worker : workers) {
            ASSERT_TRUE(worker.StopThread(CSimpleThread::kInfinite));
        }
    }
    ASSERT_TRUE(threadtest::RunUntil([] { return GetQueuedMainThreadTaskCount() == 0; }));
    DestroyDispatcher();
    EXPECT_EQ(g_created.load(), g_destroyed.load());
    EXPECT_EQ(g_executed.load(), g_created.load());
    EXPECT_GT(g_executed.load(), 0);
    EXPECT_EQ(g_offMain.load(), 0);
}

}  // namespace
