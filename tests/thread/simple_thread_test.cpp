/*
 * Exercises the start, stop and restart rules of CSimpleThread with small workers whose Run reacts
 * differently to the stop flag: it loops until told, returns at once, sleeps through it, stops
 * itself or ignores it until released. Results travel from worker to test through atomics, which
 * the tests read after a stop or poll until they change. The workers that live on a test's stack
 * stop themselves in their destructors, because Run uses members that go away with the derived
 * object. The time-out test also opens a real log file and reads back the line written there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/logger/Log.h"
#include "commonlib/logger/LogCipher.h"
#include "commonlib/logger/LogRecordReader.h"
#include "commonlib/thread/SimpleThread.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/CurrentProcess.h"
#include "platform/Paths.h"
#include "tests/thread/ThreadTestSupport.h"

namespace {

using namespace std::chrono_literals;
using threadtest::Seconds;

// Run loops until m_stop, in interruptible waits of 100 ms.
class LoopingThread : public CSimpleThread {
public:
    // The stop belongs in this destructor: when the base destructor runs, the atomics that Run
    // writes are already gone.
    ~LoopingThread() { StopThread(kInfinite); }
    void Run() override {
        runs.fetch_add(1);
        lastRunTid.store(platform::GetCurrentThreadId());
        stopSeenAtStart.store(m_stop.load());
        while (!m_stop) {
            iterations.fetch_add(1);
            WaitForStop(100);
        }
    }
    std::atomic<int> runs{0};
    std::atomic<int> iterations{0};
    std::atomic<uint32_t> lastRunTid{0};
    // Starts as true, so a false can only have been stored by Run.
    std::atomic<bool> stopSeenAtStart{true};
};

// Run returns at once.
class QuickThread : public CSimpleThread {
public:
    ~QuickThread() { StopThread(kInfinite); }
    void Run() override { runs.fetch_add(1); }
    std::atomic<int> runs{0};
};

TEST(SimpleThread, StopWithoutThreadReturnsTrueAtOnce) {
    QuickThread thread;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(thread.StopThread(100));
    EXPECT_TRUE(thread.StopThread(CSimpleThread::kInfinite));
    // 50 ms is less than the 100 ms given to the first stop, so a stop that sat out its limit
    // would fail here.
    EXPECT_LT(Seconds(start), 0.05);
    EXPECT_EQ(thread.GetThreadId(), 0u);
}

TEST(SimpleThread, StartOnRunningThreadStartsNothing) {
    LoopingThread thread;
    ASSERT_TRUE(thread.StartThread());
    const uint32_t tid = thread.GetThreadId();
    EXPECT_NE(tid, 0u);
    EXPECT_NE(tid, platform::GetCurrentThreadId());
    // Starting a running thread reports success; the unchanged id and the single run below show
    // that no second thread came of it.
    EXPECT_TRUE(thread.StartThread());
    EXPECT_TRUE(thread.StartThread());
    EXPECT_EQ(thread.GetThreadId(), tid);
    EXPECT_TRUE(thread.StopThread(CSimpleThread::kInfinite));
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_EQ(thread.lastRunTid.load(), tid);
    EXPECT_EQ(thread.GetThreadId(), 0u);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(SimpleThread, StopEndsAnInterruptibleWaitPromptly) {
    LoopingThread thread;
    ASSERT_TRUE(thread.StartThread());
    // Gives the worker time to enter its wait, so that the stop meets a waiting thread.
    std::this_thread::sleep_for(20ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(thread.StopThread(5000));
    // The worker sleeps in 100 ms waits; the stop wakes it, well before the next step.
    EXPECT_LT(Seconds(start), 0.09);
}

TEST(SimpleThread, RestartAfterRunReturnedStartsAFreshThreadWithStopCleared) {
    LoopingThread thread;
    ASSERT_TRUE(thread.StartThread());
    ASSERT_TRUE(thread.StopThread(CSimpleThread::kInfinite));
    ASSERT_TRUE(thread.StartThread());
    EXPECT_TRUE(threadtest::WaitFor([&] { return thread.runs.load() == 2; }));
    // Run raises runs before it stores stopSeenAtStart, so this pause lets it reach the store
    // before the flag is read.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(thread.stopSeenAtStart.load());
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_TRUE(thread.StopThread(CSimpleThread::kInfinite));
}

TEST(SimpleThread, StartAfterRunReturnedByItself) {
    QuickThread thread;
    ASSERT_TRUE(thread.StartThread());
    while (thread.IsRunning()) {
        std::this_thread::sleep_for(1ms);
    }
    // Finished, handle still held: a new start releases it and starts again.
    ASSERT_TRUE(thread.StartThread());
    while (thread.IsRunning()) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(thread.runs.load(), 2);
    // The id is 0 once the thread has ended by itself, with no StopThread call in between.
    EXPECT_EQ(thread.GetThreadId(), 0u);
    EXPECT_TRUE(thread.StopThread(100));
}

// Run works 300 ms and never looks at m_stop.
class SlowThread : public CSimpleThread {
public:
    ~SlowThread() { StopThread(kInfinite); }
    void Run() override {
        std::this_thread::sleep_for(300ms);
        finished.store(true);
    }
    std::atomic<bool> finished{false};
};

TEST(SimpleThread, StopWithInfiniteWaitsUntilRunReturns) {
    SlowThread thread;
    ASSERT_TRUE(thread.StartThread());
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(thread.StopThread(CSimpleThread::kInfinite));
    EXPECT_TRUE(thread.finished.load());
    // The bound is below the 300 ms of Run because part of that sleep may pass before start is
    // taken.
    EXPECT_GE(Seconds(start), 0.2);
    EXPECT_EQ(thread.GetThreadId(), 0u);
}

// StopThread from inside Run sets m_stop, does not wait and returns true.
class SelfStoppingThread : public CSimpleThread {
public:
    ~SelfStoppingThread() { StopThread(kInfinite); }
    void Run() override {
        auto start = std::chrono::steady_clock::now();
        // A wait here would be the thread waiting for its own end, up to the full 5000 ms.
        result.store(StopThread(5000));
        elapsed.store(Seconds(start));
        stopAfter.store(m_stop.load());
        idAfter.store(GetThreadId());
        // Stored last: once the test sees done as true, the four results above are in place.
        done.store(true);
    }
    // The starting values of result, stopAfter, idAfter and elapsed are ones the test rejects, so
    // a value that Run did not write cannot pass.
    std::atomic<bool> result{false};
    std::atomic<bool> stopAfter{false};
    std::atomic<bool> done{false};
    std::atomic<uint32_t> idAfter{1};
    std::atomic<double> elapsed{100.0};
};

TEST(SimpleThread, StopFromInsideRunDoesNotWait) {
    SelfStoppingThread thread;
    ASSERT_TRUE(thread.StartThread());
    while (!thread.done.load()) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(thread.result.load());
    EXPECT_TRUE(thread.stopAfter.load());
    EXPECT_LT(thread.elapsed.load(), 0.05);
    // The id reads 0 after the stop even though the worker asking for it is still inside Run.
    EXPECT_EQ(thread.idAfter.load(), 0u);
    // The controlling thread's stop joins what is left of it.
    EXPECT_TRUE(thread.StopThread(CSimpleThread::kInfinite));
    EXPECT_FALSE(thread.IsRunning());
}

// A Run that ignores m_stop until the test lets it go.
class StubbornThread : public CSimpleThread {
public:
    void Run() override {
        tid.store(platform::GetCurrentThreadId());
        // Only release ends this loop, so a stop with a limit has to run into that limit.
        while (!release.load()) {
            std::this_thread::sleep_for(5ms);
        }
        finished.store(true);
    }
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::atomic<uint32_t> tid{0};
};

// Points the process-wide FileLogger at a file in its own directory for as long as the object
// lives. Drive T is mapped to that directory, so the Windows path given to Open is the file that
// Lines reads. The process id in the name keeps test processes running side by side apart.
class TempLog {
public:
    TempLog() {
        m_dir = std::filesystem::temp_directory_path() /
                ("kx_thread_log_" + std::to_string(platform::GetCurrentProcessId()));
        std::filesystem::create_directories(m_dir);
        platform::SetDriveRoots({{u'T', m_dir.string()}});
        FileLogger::Instance().SetOptions(std::make_unique<LogOptions>());
        EXPECT_TRUE(FileLogger::Instance().Open(u"T:\\thread.kxelog"));
    }
    ~TempLog() {
        // The log is closed before its directory is removed, and the error code overload keeps
        // remove_all from throwing out of a destructor.
        FileLogger::Instance().Close();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::vector<std::u16string> Lines() {
        // Opened as binary so that the bytes reach ReadLogRecords unchanged.
        std::ifstream in(m_dir / "thread.kxelog", std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        return ReadLogRecords(data, BuildLogKey()).lines;
    }

private:
    std::filesystem::path m_dir;
};

TEST(SimpleThread, StopTimeOutLogsTheLineAndLetsTheThreadGo) {
    TempLog log;
    // The object must outlive its detached thread (SimpleThread.h), and nothing the worker
    // does after Run can be waited for: it stays reachable for the life of the process.
    static StubbornThread* const thread = new StubbornThread;
    ASSERT_TRUE(thread->StartThread());
    // Taken before the stop, which sets the id to 0; the log line is searched for by this number.
    const uint32_t tid = thread->GetThreadId();
    ASSERT_NE(tid, 0u);

    auto start = std::chrono::steady_clock::now();
    // True here does not mean that Run has returned: finished is still false below.
    EXPECT_TRUE(thread->StopThread(100));
    const double waited = Seconds(start);
    EXPECT_GE(waited, 0.09);
    EXPECT_LT(waited, 2.0);
    EXPECT_EQ(thread->GetThreadId(), 0u);
    EXPECT_FALSE(thread->IsRunning());  // the caller continues as if it had ended
    EXPECT_FALSE(thread->finished.load());
    EXPECT_EQ(thread->tid.load(), tid);

    // The space after the id ends the number, so that tid 12 does not match a line about tid 123.
    const std::u16string expected =
        u"CSimpleThread::DestroyThread线程结束超时 tid:" + Utf8ToWide(std::to_string(tid)) + u" ";
    bool found = false;
    for (const auto& line : log.Lines()) {
        if (line.find(expected) != std::u16string::npos) {
            found = true;
            // Searching backwards from position 0 can match only at the start, so 0 means that the
            // line begins with the level.
            EXPECT_EQ(line.rfind(u"[ERRO]", 0), 0u) << WideToUtf8(line);
            EXPECT_NE(line.find(u"SimpleThread.cpp"), std::u16string::npos);
        }
    }
    EXPECT_TRUE(found) << "no time-out line for tid " << tid;

    // The detached thread ends by itself once its Run returns.
    thread->release.store(true);
    while (!thread->finished.load()) {
        std::this_thread::sleep_for(1ms);
    }
}

// WaitForStop outside a worker is a plain sleep; on the worker it returns early on stop.
class WaitingThread : public CSimpleThread {
public:
    ~WaitingThread() { StopThread(kInfinite); }
    void Run() override {
        auto start = std::chrono::steady_clock::now();
        stopped.store(WaitForStop(10000));
        waited.store(Seconds(start));
    }
    using CSimpleThread::WaitForStop;
    std::atomic<bool> stopped{false};
    std::atomic<double> waited{0};
};

TEST(SimpleThread, WaitForStopReturnsEarlyOnStop) {
    WaitingThread thread;
    ASSERT_TRUE(thread.StartThread());
    std::this_thread::sleep_for(30ms);
    // StopThread returns true after a time-out as well, so the early wake is proved by stopped and
    // waited, not by this result.
    EXPECT_TRUE(thread.StopThread(5000));
    EXPECT_TRUE(thread.stopped.load());
    EXPECT_LT(thread.waited.load(), 2.0);

    WaitingThread idle;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(idle.WaitForStop(20));  // not on a worker: a plain 20 ms sleep
    EXPECT_GE(Seconds(start), 0.015);
}

}  // namespace
