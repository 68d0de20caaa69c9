// The message loop on GLib's default main context. All shared state (windows, classes,
// registered messages, the posted queue, the timer table) lives under one std::mutex;
// GLib is only used to sleep and to be woken, so every hand-over between threads goes
// through that mutex (which also keeps ThreadSanitizer able to see it).
//
// Pieces on the main context:
//   - one custom GSource ("the queue source") that is ready while posted messages or timer
//     changes wait; its dispatch applies the timer changes and delivers the messages that
//     were queued when it started;
//   - one GLib timeout source per live timer, created and destroyed on the main thread only;
//   - the unix signal sources of QuitLoopOnTerminationSignals().
#include "platform/MessageLoop.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/Time.h"

namespace platform {
namespace {

// Written only when a call fails; success does not reset it, so read it only after a failure.
thread_local uint32_t t_lastError = ERROR_SUCCESS;

void SetError(uint32_t error) {
    t_lastError = error;
}

// A handle is just the window's number cast to a pointer, with no object behind it. Null becomes
// 0, which no window has because nextWindow starts at 1; timer keys use that 0 for thread timers.
uint64_t HandleToId(HWND hwnd) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd));
}

HWND IdToHandle(uint64_t id) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(id));
}

struct WindowRecord {
    WNDPROC procedure = nullptr;
    std::u16string className;
    void* userData = nullptr;
    // Set before WM_DESTROY is sent, so a nested DestroyWindow neither sends it again nor erases
    // the record early.
    bool destroying = false;
};

// window == 0: a thread timer.
struct TimerKey {
    uint64_t window = 0;
    UINT_PTR id = 0;
    // Ordering by window first keeps a window's timers next to each other, which DestroyWindow
    // relies on to remove them in one sweep.
    bool operator<(const TimerKey& other) const {
        return std::tie(window, id) < std::tie(other.window, other.id);
    }
};

struct TimerRecord {
    // Takes a fresh number on each SetTimer. A source made for an earlier setting carries the old
    // number and so cannot fire for the new one.
    uint64_t generation = 0;
    uint32_t intervalMs = 0;
    TIMERPROC procedure = nullptr;
    GSource* source = nullptr;  // created by the main thread; null until then
};

// Belongs to the GLib source, which frees it through DeleteTimerCallbackData. It names the timer
// by key and generation and holds no pointer to the record, since the record may be erased while
// the source still exists.
struct TimerCallbackData {
    TimerKey key;
    uint64_t generation = 0;
};

struct PostedMessage {
    uint64_t window = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class Loop {
public:
    // Never destroyed: workers may still post while static destructors run at exit.
    static Loop& Get() {
        static Loop* loop = new Loop;
        return *loop;
    }

    // Not recursive. It is released before a window or timer procedure is called, because these
    // may call back into functions that take it.
    std::mutex lock;
    std::map<std::u16string, WNDPROC> classes;
    std::unordered_map<uint64_t, WindowRecord> windows;
    uint64_t nextWindow = 1;
    std::map<std::u16string, UINT> messages;
    UINT nextMessage = kFirstRegisteredMessage;
    std::deque<PostedMessage> queue;
    // One flag and one code, not a queue: a second PostQuitMessage before the first is taken
    // replaces its code.
    bool quitPending = false;
    int quitCode = 0;
    std::map<TimerKey, TimerRecord> timers;
    uint64_t nextGeneration = 1;
    UINT_PTR nextThreadTimer = 1;
    // Sources whose timer was killed or replaced. Any thread may add one under the lock; only the
    // main thread destroys it and drops the reference.
    std::vector<GSource*> deadSources;
    // Lets the queue source become ready for a timer change even when no message waits.
    bool timersDirty = false;

    GSource* queueSource = nullptr;  // main thread only
    std::atomic<int> lastSignal{0};
};

void Wake() {
    g_main_context_wakeup(nullptr);
}

// ---- Timers (main thread) ------------------------------------------------------------

gboolean OnTimerSource(gpointer data) {
    auto* callback = static_cast<TimerCallbackData*>(data);
    Loop& loop = Loop::Get();
    TIMERPROC timerProc = nullptr;
    WNDPROC windowProc = nullptr;
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        auto it = loop.timers.find(callback->key);
        if (it == loop.timers.end() || it->second.generation != callback->generation) {
            return G_SOURCE_REMOVE;  // killed or replaced; its source is already on the dead list
        }
        // Copied under the lock and called after it is released, so the callback is free to kill
        // or replace its own timer.
        timerProc = it->second.procedure;
        if (callback->key.window != 0) {
            auto window = loop.windows.find(callback->key.window);
            if (window == loop.windows.end()) {
                return G_SOURCE_REMOVE;
            }
            windowProc = window->second.procedure;
        }
    }
    HWND hwnd = IdToHandle(callback->key.window);
    // A timer procedure takes precedence; the window procedure gets WM_TIMER only when none was
    // given.
    if (timerProc) {
        timerProc(hwnd, WM_TIMER, callback->key.id, GetTickCount());
    } else if (windowProc) {
        windowProc(hwnd, WM_TIMER, callback->key.id, 0);
    }
    return G_SOURCE_CONTINUE;
}

void DeleteTimerCallbackData(gpointer data) {
    delete static_cast<TimerCallbackData*>(data);
}

// Destroys the sources of killed timers and creates the sources of new ones.
void ApplyTimerChanges() {
    Loop& loop = Loop::Get();
    std::vector<GSource*> dead;
    std::vector<std::tuple<TimerKey, uint64_t, uint32_t>> missing;
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        // Cleared in the same locked step that reads the table, so a change made just afterwards
        // sets it again and leads to another pass.
        loop.timersDirty = false;
        dead.swap(loop.deadSources);
        for (const auto& [key, record] : loop.timers) {
            if (!record.source) {
                missing.emplace_back(key, record.generation, record.intervalMs);
            }
        }
    }
    // Destroying detaches the source from the context so it fires no more; the unref then gives up
    // the reference held since its creation.
    for (GSource* source : dead) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    for (const auto& [key, generation, intervalMs] : missing) {
        GSource* source = g_timeout_source_new(intervalMs);
        g_source_set_callback(source, OnTimerSource, new TimerCallbackData{key, generation},
                              DeleteTimerCallbackData);
        g_source_attach(source, nullptr);
        // The lock was free while the source was made, so the timer may have been killed or
        // replaced meanwhile. If generation 5 became 6, the source built for 5 is thrown away
        // here, and timersDirty, set by that change, brings a pass that builds the one for 6.
        bool kept = false;
        {
            std::lock_guard<std::mutex> guard(loop.lock);
            auto it = loop.timers.find(key);
            if (it != loop.timers.end() && it->second.generation == generation &&
                !it->second.source) {
                it->second.source = source;
                kept = true;
            }
        }
        if (!kept) {
            g_source_destroy(source);
            g_source_unref(source);
        }
    }
}

// After a change of the timer table (lock not held).
void TimersChanged() {
    // On the main thread the change takes effect before the caller returns, which is what
    // KillTimer promises there. Other threads only wake the loop; timersDirty then makes the queue
    // source dispatch.
    if (IsMessageLoopThread()) {
        ApplyTimerChanges();
    } else {
        Wake();
    }
}

// ---- The queue source ----------------------------------------------------------------

bool HasWork() {
    Loop& loop = Loop::Get();
    std::lock_guard<std::mutex> guard(loop.lock);
    return !loop.queue.empty() || loop.timersDirty;
}

void DeliverQueuedMessages() {
    Loop& loop = Loop::Get();
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        count = loop.queue.size();
    }
    // Only what was queued when the pass began; later posts wait for the next iteration, so
    // timers and other sources get their turn.
    for (size_t i = 0; i < count; ++i) {
        PostedMessage posted;
        WNDPROC procedure = nullptr;
        {
            std::lock_guard<std::mutex> guard(loop.lock);
            // A procedure called earlier in this pass may have run a nested loop that delivered
            // the rest, so fewer than count messages can remain.
            if (loop.queue.empty()) {
                break;
            }
            posted = loop.queue.front();
            // Removed before its procedure runs, so a nested loop started there cannot deliver the
            // same message twice.
            loop.queue.pop_front();
            auto it = loop.windows.find(posted.window);
            if (it == loop.windows.end()) {
                continue;  // destroyed before delivery: dropped
            }
            procedure = it->second.procedure;
        }
        procedure(IdToHandle(posted.window), posted.message, posted.wParam, posted.lParam);
    }
}

gboolean QueuePrepare(GSource*, gint* timeout) {
    *timeout = -1;
    // Returning true here keeps GLib from sleeping in poll. Without work, the timeout of -1 sets
    // no limit of its own and leaves the wait to other sources or a wake-up.
    return HasWork();
}

gboolean QueueCheck(GSource*) {
    return HasWork();
}

gboolean QueueDispatch(GSource*, GSourceFunc, gpointer) {
    // Timer changes go first, so killed timers are gone and new ones are already running when the
    // window procedures are called.
    ApplyTimerChanges();
    DeliverQueuedMessages();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_queueSourceFuncs = {QueuePrepare, QueueCheck, QueueDispatch,
                                   nullptr,      nullptr,    nullptr};

void EnsureQueueSource() {
    Loop& loop = Loop::Get();
    if (loop.queueSource) {
        return;
    }
    // No room beyond a plain GSource is needed, since the state behind it is in Loop.
    loop.queueSource = g_source_new(&g_queueSourceFuncs, sizeof(GSource));
    g_source_set_name(loop.queueSource, "platform message queue");
    g_source_set_priority(loop.queueSource, G_PRIORITY_DEFAULT);
    // A window procedure may run a nested loop (modal box); messages must flow in it too.
    g_source_set_can_recurse(loop.queueSource, TRUE);
    g_source_attach(loop.queueSource, nullptr);
}

// Gate of the main-thread-only functions. It also attaches the queue source on first use, so work
// recorded by other threads before that is found as soon as a loop runs.
bool RequireMainThread() {
    if (!IsMessageLoopThread()) {
        SetError(ERROR_ACCESS_DENIED);
        return false;
    }
    EnsureQueueSource();
    return true;
}

// Consumes the request, so one PostQuitMessage ends one RunMessageLoop. QuitIsPending only looks,
// which leaves the request for the outer loop.
bool TakeQuit(int& code) {
    Loop& loop = Loop::Get();
    std::lock_guard<std::mutex> guard(loop.lock);
    if (!loop.quitPending) {
        return false;
    }
    loop.quitPending = false;
    code = loop.quitCode;
    return true;
}

bool QuitIsPending() {
    Loop& loop = Loop::Get();
    std::lock_guard<std::mutex> guard(loop.lock);
    return loop.quitPending;
}

// Runs as an ordinary callback of the main context and not inside a signal handler, so
// PostQuitMessage may take the mutex. The number is stored first, so it can be read once the loop
// has returned.
gboolean OnTerminationSignal(gpointer data) {
    Loop::Get().lastSignal.store(GPOINTER_TO_INT(data));
    PostQuitMessage(0);
    return G_SOURCE_CONTINUE;
}

gboolean OnDeadline(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

uint32_t GetLastMessageLoopError() {
    return t_lastError;
}

bool IsMessageLoopThread() {
    // Worked out once per thread and kept, so later checks cost no system call.
    thread_local const bool isMain = syscall(SYS_gettid) == getpid();
    return isMain;
}

// ---- Windows -------------------------------------------------------------------------

bool RegisterWindowClass(std::u16string_view className, WNDPROC procedure) {
    if (className.empty() || !procedure) {
        SetError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Loop& loop = Loop::Get();
    std::lock_guard<std::mutex> guard(loop.lock);
    // emplace leaves an existing entry alone, so a failed registration does not change the
    // procedure of the class.
    if (!loop.classes.emplace(std::u16string(className), procedure).second) {
        SetError(ERROR_CLASS_ALREADY_EXISTS);
        return false;
    }
    return true;
}

bool UnregisterWindowClass(std::u16string_view className) {
    Loop& loop = Loop::Get();
    std::lock_guard<std::mutex> guard(loop.lock);
    auto it = loop.classes.find(std::u16string(className));
    if (it == loop.classes.end()) {
        SetError(ERROR_CANNOT_FIND_WND_CLASS);
        return false;
    }
    for (const auto& [id, window] : loop.windows) {
        if (window.className == it->first) {
            SetError(ERROR_CLASS_HAS_WINDOWS);
            return false;
        }
    }
    loop.classes.erase(it);
    return true;
}

HWND CreateMessageWindow(std::u16string_view className, void* userData) {
    if (!RequireMainThread()) {
        return nullptr;
    }
    Loop& loop = Loop::Get();
    std::lock_guard<std::mutex> guard(loop.lock);
    auto it = loop.classes.find(std::u16string(className));
    if (it == loop.classes.end()) {
        SetError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    uint64_t id = loop.nextWindow++;
    WindowRecord& record = loop.windows[id];
    // The procedure is copied from the class, so sending and delivering need only the window
    // table.
    record.procedure = it->second;
    record.className = it->first;
    record.userData = userData;
    return IdToHandle(id);
}

bool DestroyWindow(HWND hwnd) {
    if (!RequireMainThread()) {
        return false;
    }
    Loop& loop = Loop::Get();
    const uint64_t id = HandleToId(hwnd);
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        auto it = loop.windows.find(id);
        if (it == loop.windows.end()) {
            SetError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        if (it->second.destroying) {
            return true;  // DestroyWindow from inside its own WM_DESTROY
        }
        it->second.destroying = true;
        procedure = it->second.procedure;
    }
    // The window is still in the table during this call, so the procedure can read its user data,
    // and a timer it sets now is removed below with the others.
    procedure(hwnd, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        loop.windows.erase(id);
        // {id, 0} is the smallest key this window can have, so the walk starts at its first timer
        // and ends at the first key of another window.
        for (auto it = loop.timers.lower_bound(TimerKey{id, 0});
             it != loop.timers.end() && it->first.window == id;) {
            if (it->second.source) {
                loop.deadSources.push_back(it->second.source);
            }
            it = loop.timers.erase(it);
        }
    }
    // Called directly, without timersDirty, as this is the main thread: the sources are destroyed
    // before DestroyWindow returns.
    ApplyTimerChanges();
    return true;
}

bool IsWindow(HWND hwnd) {
    Loop& loop = Loop::Get();
    std::lock_guard<std::mutex> guard(loop.lock);
    return loop.windows.count(HandleToId(hwnd)) != 0;
}

void* GetWindowUserData(HWND hwnd) {
    Loop& loop = Loop::Get();
    std::lock_guard<std::mutex> guard(loop.lock);
    auto it = loop.windows.find(HandleToId(hwnd));
    if (it == loop.windows.end()) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The lock guards the pointer only. What it points to must be kept alive and synchronised by
    // the callers.
    return it->second.userData;
}

void* SetWindowUserData(HWND hwnd, void* userData) {
    Loop& loop = Loop::Get();
    std::lock_guard<std::mutex> guard(loop.lock);
    auto it = loop.windows.find(HandleToId(hwnd));
    if (it == loop.windows.end()) {
        SetError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    void* previous = it->second.userData;
    it->second.userData = userData;
    return previous;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

// ---- Messages ------------------------------------------------------------------------

UINT RegisterWindowMessage(std::u16string_view name) {
    if (name.empty()) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Loop& loop = Loop::Get();
    std::lock_guard<std::mutex> guard(loop.lock);
    // A known name keeps its stored id and the counter stays put. The first name gets 0xC000, a
    // second 0xC001, and the first one again 0xC000.
    auto [it, added] = loop.messages.emplace(std::u16string(name), loop.nextMessage);
    if (added) {
        ++loop.nextMessage;
    }
    return it->second;
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Loop& loop = Loop::Get();
    const uint64_t id = HandleToId(hwnd);
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        if (id == 0 || loop.windows.count(id) == 0) {
            SetError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        wasEmpty = loop.queue.empty();
        loop.queue.push_back(PostedMessage{id, message, wParam, lParam});
    }
    // One wake-up is enough for a run of posts: while the queue is not empty, HasWork already
    // keeps the loop from sleeping.
    if (wasEmpty) {
        Wake();
    }
    return true;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!RequireMainThread()) {
        return 0;
    }
    Loop& loop = Loop::Get();
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        auto it = loop.windows.find(HandleToId(hwnd));
        if (it == loop.windows.end()) {
            SetError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        procedure = it->second.procedure;
    }
    // Bypasses the queue, so it overtakes messages already posted to the window.
    return procedure(hwnd, message, wParam, lParam);
}

// ---- Timers --------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, uint32_t elapseMs, TIMERPROC timerProc) {
    Loop& loop = Loop::Get();
    const uint64_t window = HandleToId(hwnd);
    if (window == 0 && !timerProc) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (elapseMs < 10) {
        elapseMs = 10;
    }
    UINT_PTR result = 0;
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        TimerKey key{window, idEvent};
        if (window != 0) {
            if (loop.windows.count(window) == 0) {
                SetError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            result = idEvent != 0 ? idEvent : 1;
        } else {
            // An id that is not live is not adopted. If the first thread timer got 1, asking for
            // 77 creates timer 2, while asking for 1 replaces the first.
            if (idEvent == 0 || loop.timers.count(key) == 0) {
                key.id = loop.nextThreadTimer++;
            }
            result = key.id;
        }
        TimerRecord& record = loop.timers[key];
        // Clearing source marks the record as missing one, so ApplyTimerChanges builds a new
        // source and the interval starts again from there.
        if (record.source) {
            loop.deadSources.push_back(record.source);
            record.source = nullptr;
        }
        record.generation = loop.nextGeneration++;
        record.intervalMs = elapseMs;
        record.procedure = timerProc;
        loop.timersDirty = true;
    }
    // Has to wait until the lock is released, because ApplyTimerChanges takes the same mutex.
    TimersChanged();
    return result;
}

bool KillTimer(HWND hwnd, UINT_PTR idEvent) {
    Loop& loop = Loop::Get();
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        auto it = loop.timers.find(TimerKey{HandleToId(hwnd), idEvent});
        if (it == loop.timers.end()) {
            SetError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // Null when the timer was set from another thread and not picked up yet; erasing the
        // record is then enough.
        if (it->second.source) {
            loop.deadSources.push_back(it->second.source);
        }
        loop.timers.erase(it);
        loop.timersDirty = true;
    }
    TimersChanged();
    return true;
}

// ---- The loop ------------------------------------------------------------------------

void PostQuitMessage(int exitCode) {
    Loop& loop = Loop::Get();
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        loop.quitPending = true;
        loop.quitCode = exitCode;
    }
    // HasWork does not look at quitPending, so without this a sleeping loop would not notice the
    // request. A wake-up sent while the loop is busy makes its next iteration return without
    // blocking.
    Wake();
}

int RunMessageLoop() {
    if (!RequireMainThread()) {
        return -1;
    }
    int code = 0;
    while (!TakeQuit(code)) {
        g_main_context_iteration(nullptr, TRUE);
    }
    return code;
}

bool RunMessageLoopUntil(const std::function<bool()>& done, int64_t timeoutMs) {
    if (!RequireMainThread()) {
        return false;
    }
    bool timedOut = false;
    GSource* deadline = nullptr;
    if (timeoutMs >= 0) {
        deadline = g_timeout_source_new(static_cast<guint>(timeoutMs));
        g_source_set_callback(deadline, OnDeadline, &timedOut, nullptr);
        g_source_attach(deadline, nullptr);
    }
    bool result = false;
    for (;;) {
        // Asked before the time limit and the quit request, so done() runs at least once even with
        // a timeout of 0, and success wins when several hold together.
        if (done()) {
            result = true;
            break;
        }
        if (timedOut || QuitIsPending()) {
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    // The source points at timedOut on this stack frame, so it must be gone before returning. If
    // it has already fired, destroying it again is harmless and the reference still has to be
    // dropped.
    if (deadline) {
        g_source_destroy(deadline);
        g_source_unref(deadline);
    }
    return result;
}

void PumpPendingMessages() {
    if (!RequireMainThread()) {
        return;
    }
    // Stops at the first iteration that dispatches nothing. The limit of 10000 gets the caller out
    // even if some source is ready again every time.
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

void QuitLoopOnTerminationSignals() {
    if (!RequireMainThread()) {
        return;
    }
    // Needs no lock, as only the main thread gets past the check above.
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals) {
        g_unix_signal_add(signal, OnTerminationSignal, GINT_TO_POINTER(signal));
        sigaddset(&set, signal);
    }
    // Unblocked only after the sources are installed. A signal that was already pending then
    // reaches GLib's handler instead of the default action, which would end the process.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int LastTerminationSignal() {
    return Loop::Get().lastSignal.load();
}

}  // namespace platform
