/*
 * Drives the window, message and timer calls of the platform layer on the message loop thread and
 * checks what the callbacks saw. RecordingProc finds its Recorder through the window's user data,
 * and MessageLoopTest gives each of its tests a new class and window with a recorder attached.
 * Posted messages and timer ticks arrive only while a loop runs, so a test first posts or sets
 * timers and then runs the loop; SendMessage and DestroyWindow call the procedure at once. Values
 * written by worker threads are read after the join. Thread timers have no window to carry user
 * data, so their procedure counts in globals that the tests reset.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageLoop.h"
#include "tests/thread/ThreadTestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace platform;
using threadtest::RunFor;
using threadtest::RunUntil;

struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // Taken inside the procedure, because the checks run later and could no longer tell which
    // thread made the call.
    bool onMainThread;
};

// Window procedures are plain functions; the test's state hangs off the user data.
struct Recorder {
    std::vector<Received> messages;
    // Returned for each recorded message, so a test can recognise its own value as the result of
    // SendMessage.
    LRESULT sendResult = 0;
};

// A window without user data has nowhere to record, so its messages go to the default procedure.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* recorder = static_cast<Recorder*>(GetWindowUserData(hwnd));
    if (recorder) {
        recorder->messages.push_back({hwnd, message, wParam, lParam, IsMessageLoopThread()});
        return recorder->sendResult;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class MessageLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(IsMessageLoopThread());
        // Gives each test its own class name: 0 ends in "Aa", 25 in "Za", 26 in "Ab". Names repeat
        // only after 676 tests.
        const int n = counter++;
        className = u"MessageLoopTest" + std::u16string(1, char16_t(u'A' + n % 26)) +
                    std::u16string(1, char16_t(u'a' + (n / 26) % 26));
        ASSERT_TRUE(RegisterWindowClass(className, RecordingProc));
        // The window keeps a pointer to a member of the fixture, so it has to be destroyed before
        // the fixture is, which TearDown sees to.
        hwnd = CreateMessageWindow(className, &recorder);
        ASSERT_NE(hwnd, nullptr);
    }
    void TearDown() override {
        // Some tests destroy the window themselves. It must be gone before the class is
        // unregistered, since a class that still has windows is refused.
        if (IsWindow(hwnd)) {
            DestroyWindow(hwnd);
        }
        EXPECT_TRUE(UnregisterWindowClass(className));
        // Handles what is still queued, so the next test does not start with leftovers.
        PumpPendingMessages();
    }

    size_t Count(UINT message) const {
        size_t n = 0;
        for (const auto& m : recorder.messages) {
            n += m.message == message ? 1 : 0;
        }
        return n;
    }

    static inline int counter = 0;
    std::u16string className;
    Recorder recorder;
    HWND hwnd = nullptr;
};

TEST(MessageLoopBasics, RegisteredMessagesAreStableAndFromC000) {
    UINT a = RegisterWindowMessage(u"com.test.A");
    UINT b = RegisterWindowMessage(u"com.test.B");
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_GE(b, kFirstRegisteredMessage);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessage(u"com.test.A"), a);
    // An empty name gets no id, and 0 is the failure value.
    EXPECT_EQ(RegisterWindowMessage(u""), 0u);

    // The same name from other threads at once gives the same id.
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int i = 0; i < 4; ++i) {
        // Each thread compares its own two calls while the others register the same name, and
        // failures are added up in an atomic that is read after the joins.
        threads.emplace_back([&] {
            UINT c = RegisterWindowMessage(u"com.test.Concurrent");
            if (RegisterWindowMessage(u"com.test.Concurrent") != c || c < 0xC000) {
                mismatches.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(MessageLoopBasics, ClassRegistrationErrors) {
    EXPECT_TRUE(RegisterWindowClass(u"BasicsClass", RecordingProc));
    EXPECT_FALSE(RegisterWindowClass(u"BasicsClass", RecordingProc));
    EXPECT_EQ(GetLastMessageLoopError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(CreateMessageWindow(u"NoSuchClass"), nullptr);
    EXPECT_EQ(GetLastMessageLoopError(), ERROR_CANNOT_FIND_WND_CLASS);
    HWND w = CreateMessageWindow(u"BasicsClass");
    ASSERT_NE(w, nullptr);
    // A refused call leaves the class registered, so the same call succeeds once the window is
    // destroyed. The one after that fails because the class is gone.
    EXPECT_FALSE(UnregisterWindowClass(u"BasicsClass"));
    EXPECT_EQ(GetLastMessageLoopError(), ERROR_CLASS_HAS_WINDOWS);
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_TRUE(UnregisterWindowClass(u"BasicsClass"));
    EXPECT_FALSE(UnregisterWindowClass(u"BasicsClass"));
}

TEST(MessageLoopBasics, MainThreadOnlyCallsFailElsewhere) {
    ASSERT_TRUE(RegisterWindowClass(u"WorkerClass", RecordingProc));
    // Starts as a non-null value, so the null checked below must come from the call on the worker.
    HWND fromWorker = reinterpret_cast<HWND>(1);
    uint32_t error = 0;
    std::thread([&] {
        EXPECT_FALSE(IsMessageLoopThread());
        fromWorker = CreateMessageWindow(u"WorkerClass");
        // Read on the worker right after the failed call, before another call can change it.
        error = GetLastMessageLoopError();
    }).join();
    EXPECT_EQ(fromWorker, nullptr);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(UnregisterWindowClass(u"WorkerClass"));
}

TEST_F(MessageLoopTest, UserDataGetSet) {
    EXPECT_EQ(GetWindowUserData(hwnd), &recorder);
    int other = 0;
    EXPECT_EQ(SetWindowUserData(hwnd, &other), &recorder);
    EXPECT_EQ(GetWindowUserData(hwnd), &other);
    // Needed before TearDown: destroying the window sends WM_DESTROY to RecordingProc, which would
    // treat the int as a Recorder and write through it.
    SetWindowUserData(hwnd, &recorder);
}

TEST_F(MessageLoopTest, PostedMessagesArriveInOrderOnTheMainThread) {
    for (int i = 0; i < 5; ++i) {
        // Carries the index in both parameters, once negated, so a swapped, cut or reordered
        // parameter shows up.
        ASSERT_TRUE(PostMessage(hwnd, WM_USER + 1, i, -i));
    }
    EXPECT_TRUE(recorder.messages.empty());  // nothing runs before the loop does
    ASSERT_TRUE(RunUntil([&] { return recorder.messages.size() == 5; }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(recorder.messages[i].message, WM_USER + 1);
        EXPECT_EQ(recorder.messages[i].wParam, static_cast<WPARAM>(i));
        EXPECT_EQ(recorder.messages[i].lParam, -i);
        EXPECT_TRUE(recorder.messages[i].onMainThread);
        EXPECT_EQ(recorder.messages[i].hwnd, hwnd);
    }
}

TEST_F(MessageLoopTest, SendMessageCallsAtOnceAndReturnsTheResult) {
    recorder.sendResult = 42;
    EXPECT_EQ(SendMessage(hwnd, WM_USER + 2, 1, 2), 42);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].message, WM_USER + 2);
    // From another thread nothing is delivered.
    LRESULT fromWorker = 1;
    // The result starts as 1, so the 0 below is what the refused call returned.
    std::thread([&] { fromWorker = SendMessage(hwnd, WM_USER + 3, 0, 0); }).join();
    EXPECT_EQ(fromWorker, 0);
    EXPECT_EQ(recorder.messages.size(), 1u);
}

TEST_F(MessageLoopTest, MessagesToADestroyedWindowAreDropped) {
    ASSERT_TRUE(PostMessage(hwnd, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessage(hwnd, WM_USER + 1, 1, 0));
    std::thread([&] { EXPECT_TRUE(PostMessage(hwnd, WM_USER + 1, 2, 0)); }).join();
    // Calls the procedure with WM_DESTROY before it returns, so that one message is recorded
    // although no loop has run. The three messages posted before it are not delivered.
    ASSERT_TRUE(DestroyWindow(hwnd));
    ASSERT_EQ(recorder.messages.size(), 1u);  // WM_DESTROY only
    EXPECT_EQ(recorder.messages[0].message, WM_DESTROY);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessage(hwnd, WM_USER + 1, 3, 0));
    EXPECT_EQ(GetLastMessageLoopError(), ERROR_INVALID_WINDOW_HANDLE);
    bool fromWorker = true;
    std::thread([&] { fromWorker = PostMessage(hwnd, WM_USER + 1, 4, 0); }).join();
    EXPECT_FALSE(fromWorker);
    EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
    // Gives the loop time to deliver anything still queued; without this the count below would
    // prove nothing.
    RunFor(50);
    EXPECT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(GetWindowUserData(hwnd), nullptr);
}

TEST_F(MessageLoopTest, PostMessageFromManyThreadsIsCompleteAndInPerThreadOrder) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // wParam names the thread and lParam is its running number, which is all the order
                // check below needs.
                if (!PostMessage(hwnd, WM_USER + 5, t, i)) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    // The loop runs while the workers are still posting, so posting and delivery overlap. It ends
    // at 8 * 2000 = 16000 messages.
    ASSERT_TRUE(RunUntil([&] { return recorder.messages.size() == kThreads * kPerThread; }));
    for (auto& thread : threads) {
        thread.join();
    }
    // Runs a little longer so that a message delivered twice would raise the count above 16000.
    RunFor(20);
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(recorder.messages.size(), size_t(kThreads * kPerThread));
    // The number expected next from each thread: after 0 and 1 from thread 3, next[3] is 2.
    // Messages of different threads may mix freely.
    std::vector<LPARAM> next(kThreads, 0);
    for (const auto& m : recorder.messages) {
        // Checked first because wParam is used as an index into next.
        ASSERT_LT(m.wParam, WPARAM(kThreads));
        ASSERT_EQ(m.lParam, next[m.wParam]) << "thread " << m.wParam;
        ++next[m.wParam];
        ASSERT_TRUE(m.onMainThread);
    }
}

TEST_F(MessageLoopTest, WindowTimerFiresAboutTenTimesASecond) {
    ASSERT_EQ(SetTimer(hwnd, 7, 100, nullptr), 7u);
    RunFor(1000);
    EXPECT_TRUE(KillTimer(hwnd, 7));
    const size_t ticks = Count(WM_TIMER);
    // 1000 ms at 100 ms is about 10 ticks; the range of 7 to 13 leaves room for a busy machine.
    EXPECT_GE(ticks, 7u);
    EXPECT_LE(ticks, 13u);
    for (const auto& m : recorder.messages) {
        EXPECT_EQ(m.wParam, 7u);
        EXPECT_TRUE(m.onMainThread);
    }
    // Killed: no more ticks.
    RunFor(250);
    EXPECT_EQ(Count(WM_TIMER), ticks);
    EXPECT_FALSE(KillTimer(hwnd, 7));
}

TEST_F(MessageLoopTest, ReplacingATimerKeepsOneTimer) {
    ASSERT_NE(SetTimer(hwnd, 3, 1000, nullptr), 0u);
    ASSERT_NE(SetTimer(hwnd, 3, 30, nullptr), 0u);  // same id: replaced
    RunFor(200);
    // The first timer could not fire within 200 ms, so these ticks come from the 30 ms one, which
    // has time for about six. The second KillTimer fails because the two calls left just one
    // timer.
    EXPECT_GE(Count(WM_TIMER), 3u);
    EXPECT_TRUE(KillTimer(hwnd, 3));
    EXPECT_FALSE(KillTimer(hwnd, 3));
}

TEST_F(MessageLoopTest, DestroyingTheWindowStopsItsTimers) {
    ASSERT_NE(SetTimer(hwnd, 1, 20, nullptr), 0u);
    ASSERT_TRUE(RunUntil([&] { return Count(WM_TIMER) >= 1; }));
    ASSERT_TRUE(DestroyWindow(hwnd));
    // Counted after the destroy, so WM_DESTROY is already included and only a late tick could
    // change it.
    const size_t before = recorder.messages.size();
    RunFor(100);
    EXPECT_EQ(recorder.messages.size(), before);
    EXPECT_EQ(SetTimer(hwnd, 1, 20, nullptr), 0u);  // unknown window
}

std::atomic<int> g_threadTimerTicks{0};
// Counts more than calls off the main thread: a call with a window, another message or another id
// is added too.
std::atomic<int> g_threadTimerOffMain{0};
// A plain variable: the tests set it while no loop runs, so the procedure cannot read it during
// the write.
UINT_PTR g_threadTimerId = 0;

void CountingTimerProc(HWND hwnd, UINT message, UINT_PTR id, uint32_t) {
    if (!IsMessageLoopThread() || hwnd != nullptr || message != WM_TIMER || id != g_threadTimerId) {
        g_threadTimerOffMain.fetch_add(1);
    }
    g_threadTimerTicks.fetch_add(1);
}

TEST(MessageLoopTimers, ThreadTimerCallsItsProcedure) {
    g_threadTimerTicks = 0;
    g_threadTimerOffMain = 0;
    // Without a window the id passed in is not used as the timer's id; the one returned is needed
    // to kill it.
    g_threadTimerId = SetTimer(nullptr, 0, 50, CountingTimerProc);
    ASSERT_NE(g_threadTimerId, 0u);
    RunFor(500);
    EXPECT_TRUE(KillTimer(nullptr, g_threadTimerId));
    // 500 ms at 50 ms is about 10 ticks.
    EXPECT_GE(g_threadTimerTicks.load(), 5);
    EXPECT_LE(g_threadTimerTicks.load(), 13);
    EXPECT_EQ(g_threadTimerOffMain.load(), 0);
    // A second thread timer gets another id.
    UINT_PTR other = SetTimer(nullptr, 0, 50, CountingTimerProc);
    // The first timer is already killed here, yet its id is not given out again.
    EXPECT_NE(other, g_threadTimerId);
    EXPECT_TRUE(KillTimer(nullptr, other));
    EXPECT_EQ(SetTimer(nullptr, 0, 50, nullptr), 0u);  // a thread timer needs a procedure
}

TEST(MessageLoopTimers, ThreadTimerSetFromAWorkerFiresOnTheMainThread) {
    g_threadTimerTicks = 0;
    g_threadTimerOffMain = 0;
    std::thread([] { g_threadTimerId = SetTimer(nullptr, 0, 20, CountingTimerProc); }).join();
    ASSERT_NE(g_threadTimerId, 0u);
    ASSERT_TRUE(RunUntil([] { return g_threadTimerTicks.load() >= 3; }));
    bool killed = false;
    std::thread([&] { killed = KillTimer(nullptr, g_threadTimerId); }).join();
    EXPECT_TRUE(killed);
    RunFor(20);  // the main thread picks the kill up
    // Read only after the short run above, since a tick may still arrive until the main thread has
    // taken up the worker's kill.
    const int ticks = g_threadTimerTicks.load();
    RunFor(150);
    EXPECT_EQ(g_threadTimerTicks.load(), ticks);
    EXPECT_EQ(g_threadTimerOffMain.load(), 0);
}

TEST_F(MessageLoopTest, WindowTimerSetFromAWorkerFiresOnTheMainThread) {
    UINT_PTR id = 0;
    std::thread([&] { id = SetTimer(hwnd, 16, 30, nullptr); }).join();
    EXPECT_EQ(id, 16u);
    ASSERT_TRUE(RunUntil([&] { return Count(WM_TIMER) >= 2; }));
    // Runs before timer 11 is set, so each message so far must belong to timer 16.
    for (const auto& m : recorder.messages) {
        EXPECT_TRUE(m.onMainThread);
        EXPECT_EQ(m.wParam, 16u);
    }
    // Set by a worker, killed by the main thread before the worker's request is picked up.
    std::thread([&] { SetTimer(hwnd, 11, 10, nullptr); }).join();
    // Succeeds although no loop has run since the worker set the timer, and the pending request
    // must not bring the timer back later.
    EXPECT_TRUE(KillTimer(hwnd, 11));
    EXPECT_TRUE(KillTimer(hwnd, 16));
    const size_t before = Count(WM_TIMER);
    RunFor(100);
    EXPECT_EQ(Count(WM_TIMER), before);
}

// A procedure that kills its own timer on the third tick, and destroys its window on a
// message, from inside the callbacks.
struct SelfStopping {
    // Counts the ticks of all timers of the window, so it goes past 3 once the second timer runs.
    int ticks = 0;
    int nestedSeen = 0;
};

LRESULT SelfStoppingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    auto* state = static_cast<SelfStopping*>(GetWindowUserData(hwnd));
    if (!state) {
        return 0;
    }
    // The counter moves only for WM_TIMER, and wParam is the id of the timer that fired. Just the
    // third tick kills, so a timer started later is not stopped here.
    if (message == WM_TIMER && ++state->ticks == 3) {
        KillTimer(hwnd, wParam);
    }
    if (message == WM_USER + 1) {
        // A modal loop inside a window procedure still delivers posted messages.
        PostMessage(hwnd, WM_USER + 2, 0, 0);
        // The procedure is entered again from this loop while the outer call is still on the
        // stack. The limit keeps a lost message from blocking the test for good.
        RunMessageLoopUntil([state] { return state->nestedSeen > 0; }, 5000);
    }
    if (message == WM_USER + 2) {
        ++state->nestedSeen;
    }
    if (message == WM_USER + 3) {
        // Enters this procedure again with WM_DESTROY before it returns. Nothing after this line
        // uses the window or the state.
        DestroyWindow(hwnd);
    }
    return 0;
}

TEST(MessageLoopCallbacks, KillTimerAndDestroyWindowFromInsideTheProcedure) {
    ASSERT_TRUE(RegisterWindowClass(u"SelfStopping", SelfStoppingProc));
    SelfStopping state;
    HWND w = CreateMessageWindow(u"SelfStopping", &state);
    ASSERT_NE(w, nullptr);
    SetTimer(w, 1, 10, nullptr);
    RunFor(200);
    // 200 ms leaves time for about 20 ticks at 10 ms, so a count of exactly 3 shows that the kill
    // from inside the procedure took effect.
    EXPECT_EQ(state.ticks, 3);

    PostMessage(w, WM_USER + 1, 0, 0);
    ASSERT_TRUE(RunUntil([&] { return state.nestedSeen > 0; }));
    EXPECT_EQ(state.nestedSeen, 1);

    SetTimer(w, 2, 10, nullptr);
    PostMessage(w, WM_USER + 3, 0, 0);
    // The window still exists at this point because the destroy message is only queued. When its
    // turn comes the window is gone, so nestedSeen stays at 1.
    PostMessage(w, WM_USER + 2, 0, 0);  // after the destroy: dropped
    ASSERT_TRUE(RunUntil([&] { return !IsWindow(w); }));
    RunFor(50);
    EXPECT_EQ(state.nestedSeen, 1);
    EXPECT_TRUE(UnregisterWindowClass(u"SelfStopping"));
}

// Idle costs no CPU: a loop with a window and nothing to do sleeps in poll().
TEST(MessageLoopCallbacks, AnIdleLoopSleeps) {
    ASSERT_TRUE(RegisterWindowClass(u"IdleClass", DefWindowProc));
    HWND w = CreateMessageWindow(u"IdleClass");
    // User and system time of the calling thread alone, in milliseconds: 1 s and 250000 us give
    // 1250. Other threads of the process do not disturb the measurement.
    auto cpuMs = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    const double before = cpuMs();
    RunFor(500);
    // A loop that kept polling would use close to the full 500 ms.
    EXPECT_LT(cpuMs() - before, 50.0);
    DestroyWindow(w);
    UnregisterWindowClass(u"IdleClass");
}

TEST(MessageLoopQuit, RunMessageLoopReturnsTheQuitCode) {
    std::thread worker([] {
        // Gives the loop time to start, so the quit has to wake a loop that is already waiting.
        std::this_thread::sleep_for(30ms);
        PostQuitMessage(7);
    });
    EXPECT_EQ(RunMessageLoop(), 7);
    worker.join();
    // A quit posted while no loop runs makes the next loop return at once.
    PostQuitMessage(3);
    // Returns false at the pending quit without using it up, so the next line still gets the 3.
    // That call also clears it for the tests that follow.
    EXPECT_FALSE(RunMessageLoopUntil([] { return false; }, 1000));  // left pending
    EXPECT_EQ(RunMessageLoop(), 3);
}

TEST(MessageLoopQuit, TerminationSignalQuitsTheLoop) {
    // Must come before the signal is sent, because the default action of SIGHUP ends the process.
    QuitLoopOnTerminationSignals();
    std::thread worker([] {
        std::this_thread::sleep_for(30ms);
        kill(getpid(), SIGHUP);
    });
    // The code is 0 and not the signal number, which has to be asked for separately.
    EXPECT_EQ(RunMessageLoop(), 0);
    worker.join();
    EXPECT_EQ(LastTerminationSignal(), SIGHUP);
}

}  // namespace
