#include "commonlib/thread/MainThreadTask.h"

#include <atomic>
#include <cassert>
#include <deque>

#include "commonlib/thread/Lock.h"
#include "commonlib/thread/SteadyClock.h"

namespace {

constexpr char16_t kWindowClass[] = u"ThreadingWindowClass";
constexpr char16_t kDispatchMessageName[] = u"com.norvo.MainThreadFired";
constexpr double kBudgetSeconds = 0.05;

struct Dispatcher {
    CLock queueLock;
    std::deque<MainThreadEntry> queue;  // guarded by queueLock
    platform::HWND window = nullptr;    // guarded by queueLock (read by posting threads)
    platform::UINT message = 0;         // guarded by queueLock
    double lastTime = 0;                // main thread only

    std::atomic<uint64_t> messagesPosted{0};
    std::atomic<uint64_t> reposts{0};
    std::atomic<uint64_t> passes{0};
    std::atomic<uint64_t> tasksRun{0};
};

// Never destroyed: a worker that outlives main() must not find it gone.
Dispatcher& GetDispatcher() {
    static Dispatcher* dispatcher = new Dispatcher;
    return *dispatcher;
}

// The steady clock, raised to the latest value the dispatcher has seen.
double DispatcherNow(Dispatcher& d) {
    double now = GetSteadySeconds();
    // Keeps elapsed times from going negative: with lastTime 12.40, a reading of 12.38 returns
    // 12.40.
    if (now < d.lastTime) {
        return d.lastTime;
    }
    d.lastTime = now;
    return now;
}

platform::LRESULT DispatchWindowProc(platform::HWND hwnd, platform::UINT message,
                                     platform::WPARAM wParam, platform::LPARAM lParam) {
    Dispatcher& d = GetDispatcher();
    platform::UINT dispatchMessage = 0;
    {
        CAutoLock lock(d.queueLock);
        dispatchMessage = d.message;
    }
    // The stored id is 0 until CreateDispatchWindow has finished, so messages arriving while the
    // window is being created, even one numbered 0, take the default path.
    if (message == dispatchMessage && dispatchMessage != 0) {
        DispatchMainThreadTasks();
        return 0;
    }
    return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

void PostDispatchMessage(Dispatcher& d) {
    platform::HWND window = nullptr;
    platform::UINT message = 0;
    {
        CAutoLock lock(d.queueLock);
        window = d.window;
        message = d.message;
    }
    // Null once DestroyDispatcher has run, for instance from within a task; then there is nothing
    // to wake.
    if (window) {
        d.messagesPosted.fetch_add(1, std::memory_order_relaxed);
        // A failure is not reported: the next post that finds the queue empty delivers.
        platform::PostMessage(window, message, 0, 0);
    }
}

}  // namespace

void ExecuteMainThreadTask(CRefPtr<MainThreadTaskBase>* task) {
    if (task && *task) {
        (*task)->Execute();
    }
}

bool CreateDispatchWindow() {
    assert(IsOnMainThread());
    Dispatcher& d = GetDispatcher();
    {
        CAutoLock lock(d.queueLock);
        if (d.window) {
            return true;
        }
    }
    // Registered once per process; a second registration after DestroyDispatcher finds it.
    platform::RegisterWindowClass(kWindowClass, DispatchWindowProc);
    const platform::UINT message = platform::RegisterWindowMessage(kDispatchMessageName);
    platform::HWND window = platform::CreateMessageWindow(kWindowClass);
    if (!window) {
        return false;
    }
    CAutoLock lock(d.queueLock);
    d.message = message;
    d.window = window;
    return true;
}

bool PostMainThreadTask(MainThreadTrampoline trampoline, const CRefPtr<MainThreadTaskBase>& task) {
    Dispatcher& d = GetDispatcher();
    platform::HWND window = nullptr;
    platform::UINT message = 0;
    bool wasEmpty = false;
    {
        CAutoLock lock(d.queueLock);
        if (!d.window) {
            return false;
        }
        // Read before the append and under the same lock, so just one poster sees the change from
        // empty. If A, B and C are posted before a pass starts, only A sends a message, and that
        // pass can run all three.
        wasEmpty = d.queue.empty();
        d.queue.push_back(MainThreadEntry{trampoline, task});
        window = d.window;
        message = d.message;
    }
    if (wasEmpty) {
        d.messagesPosted.fetch_add(1, std::memory_order_relaxed);
        platform::PostMessage(window, message, 0, 0);
    }
    return true;
}

void DispatchMainThreadTasks() {
    assert(IsOnMainThread());
    Dispatcher& d = GetDispatcher();
    d.passes.fetch_add(1, std::memory_order_relaxed);
    const double start = DispatcherNow(d);
    CRefPtr<MainThreadTaskBase> task;
    for (;;) {
        MainThreadTrampoline trampoline = nullptr;
        {
            CAutoLock lock(d.queueLock);
            if (d.queue.empty()) {
                return;
            }
            MainThreadEntry& front = d.queue.front();
            trampoline = front.trampoline;
            task = std::move(front.task);
            d.queue.pop_front();
        }
        // Without the lock: the task may post further tasks.
        if (trampoline) {
            trampoline(&task);
        }
        d.tasksRun.fetch_add(1, std::memory_order_relaxed);
        task.reset();
        const double now = DispatcherNow(d);
        if (now - start > kBudgetSeconds) {
            d.reposts.fetch_add(1, std::memory_order_relaxed);
            PostDispatchMessage(d);
            return;
        }
    }
}

void DestroyDispatcher() {
    assert(IsOnMainThread());
    Dispatcher& d = GetDispatcher();
    std::deque<MainThreadEntry> dropped;
    platform::HWND window = nullptr;
    {
        CAutoLock lock(d.queueLock);
        dropped.swap(d.queue);
        window = d.window;
        d.window = nullptr;
    }
    d.lastTime = 0;  // a later dispatcher starts its own clock history
    if (window) {
        platform::DestroyWindow(window);
    }
    // The tasks are released here, unrun, outside the lock.
    dropped.clear();
}

platform::HWND GetDispatchWindow() {
    Dispatcher& d = GetDispatcher();
    CAutoLock lock(d.queueLock);
    return d.window;
}

platform::UINT GetDispatchMessage() {
    Dispatcher& d = GetDispatcher();
    CAutoLock lock(d.queueLock);
    return d.message;
}

MainThreadDispatchStats GetMainThreadDispatchStats() {
    Dispatcher& d = GetDispatcher();
    MainThreadDispatchStats stats;
    // The counters are loaded one by one, so while tasks are being posted or run they may not
    // belong to the same instant.
    stats.messagesPosted = d.messagesPosted.load();
    stats.reposts = d.reposts.load();
    stats.passes = d.passes.load();
    stats.tasksRun = d.tasksRun.load();
    return stats;
}

size_t GetQueuedMainThreadTaskCount() {
    Dispatcher& d = GetDispatcher();
    CAutoLock lock(d.queueLock);
    // Leaves out a task that is running, as it is popped before it is called.
    return d.queue.size();
}
