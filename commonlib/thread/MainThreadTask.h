// Main-thread task dispatch.
//
// Worker threads never call into objects the main thread owns: they wrap a function and
// copies of its arguments in a reference-counted task and post it here. The carrier is a
// message-only window of class "ThreadingWindowClass" and the registered message
// "com.norvo.MainThreadFired" (platform/MessageLoop.h); the main thread runs the queued
// tasks from its ordinary message loop, in posting order, each exactly once.
//
// Threads
//   CreateDispatchWindow, DestroyDispatcher, DispatchMainThreadTasks: main thread only.
//   PostMainThreadTask, RunOnMainThread: any thread. They take the queue lock only for the
//     append and post the window message after releasing it; the lock is never held while a
//     task runs. The queue lock may be taken inside a transfer worker's list lock (a
//     worker posts its results while it holds its list), never the other way round.
//
// Lifetime: a task lives from its creation on the posting thread to the release of the last
// reference, normally on the main thread right after Execute(); its stored arguments must be
// safe to destroy there. Before CreateDispatchWindow and after DestroyDispatcher a post is
// refused (the task is released at once, unrun, and false is returned); the application
// creates the window before it starts any worker and stops the workers before it destroys it.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commonlib/thread/RefPtr.h"
#include "platform/MessageLoop.h"

class MainThreadTaskBase : public CRefThreadSafeBase<MainThreadTaskBase> {
public:
    // Runs the task's work on the main thread.
    virtual void Execute() = 0;
    virtual ~MainThreadTaskBase() = default;
};

// The queue entry's function: called with a pointer to the entry's task reference.
using MainThreadTrampoline = void (*)(CRefPtr<MainThreadTaskBase>* task);

// The one trampoline every entry of the system uses: calls Execute().
void ExecuteMainThreadTask(CRefPtr<MainThreadTaskBase>* task);

struct MainThreadEntry {
    MainThreadTrampoline trampoline = nullptr;
    CRefPtr<MainThreadTaskBase> task;
};

// A function pointer taking Params..., with stored copies of its arguments
// (std::decay_t<Param>: a "const CRefPtr<X>&" parameter stores a CRefPtr<X>, and so on).
// Execute() calls the function with the stored values; the destructor releases them.
template <class... Params>
class MainThreadTask final : public MainThreadTaskBase {
    static_assert((!std::is_rvalue_reference_v<Params> && ...),
                  "stored arguments are passed as lvalues; take them by value or const&");

public:
    using Function = void (*)(Params...);

    template <class... Args>
    explicit MainThreadTask(Function function, Args&&... args)
        : m_function(function), m_args(std::forward<Args>(args)...) {}

    void Execute() override { std::apply(m_function, m_args); }

private:
    Function m_function;
    std::tuple<std::decay_t<Params>...> m_args;
};

// The names callers use (parameter types; the stored types follow from them).
template <class P1, class P2>
using MainThreadTask2 = MainThreadTask<P1, P2>;
template <class P1, class P2, class P3>
using MainThreadTask3 = MainThreadTask<P1, P2, P3>;
template <class P1, class P2, class P3, class P4>
using MainThreadTask4 = MainThreadTask<P1, P2, P3, P4>;

// Main thread, once at start-up before any worker can post: registers the window class and
// the message and creates the dispatch window. Does nothing if the window exists. False if
// the window could not be created.
bool CreateDispatchWindow();

// Any thread. Appends the entry; posts the dispatch message only when the queue was empty
// (one message per burst). False (task released unrun) when there is no dispatch window.
bool PostMainThreadTask(MainThreadTrampoline trampoline, const CRefPtr<MainThreadTaskBase>& task);

// Any thread: runs function(args...) on the main thread later. Returns PostMainThreadTask's
// result.
template <class... Params, class... Args>
bool RunOnMainThread(void (*function)(Params...), Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "one argument per parameter");
    CRefPtr<MainThreadTaskBase> task(
        new MainThreadTask<Params...>(function, std::forward<Args>(args)...));
    return PostMainThreadTask(&ExecuteMainThreadTask, task);
}

// Main thread (the window procedure calls it for the dispatch message): runs queued tasks
// for at most about 50 ms of the steady clock (SteadyClock.h), then re-posts the message.
void DispatchMainThreadTasks();

// Main thread, at exit after the workers are stopped: drops every queued task unrun and
// destroys the window.
void DestroyDispatcher();

// True on the main thread; for debug checks at the entry of main-thread-only classes.
inline bool IsOnMainThread() {
    return platform::IsMessageLoopThread();
}

// For tests and diagnostics.
platform::HWND GetDispatchWindow();
platform::UINT GetDispatchMessage();
struct MainThreadDispatchStats {
    uint64_t messagesPosted = 0;  // dispatch messages posted (by posts and by re-posts)
    uint64_t reposts = 0;         // of which re-posts after the 50 ms budget
    uint64_t passes = 0;          // DispatchMainThreadTasks calls
    uint64_t tasksRun = 0;
};
MainThreadDispatchStats GetMainThreadDispatchStats();
size_t GetQueuedMainThreadTaskCount();
