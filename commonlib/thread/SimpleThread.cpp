#include "commonlib/thread/SimpleThread.h"

#include <chrono>
#include <condition_variable>
#include <system_error>

#include "commonlib/logger/Log.h"
#include "platform/CurrentProcess.h"

// What the worker and its controller share. Both hold it, so a detached worker never
// touches freed bookkeeping.
struct CSimpleThread::Control {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;   // the worker has published its id
    bool go = false;        // the controller has stored the handle; Run may begin
    bool finished = false;  // Run has returned
    bool stop = false;      // wakes WaitForStop
    uint32_t threadId = 0;
};

namespace {
// The control block of the CSimpleThread whose Run is on this thread.
thread_local const void* t_owner = nullptr;
thread_local void* t_control = nullptr;
}  // namespace

CSimpleThread::CSimpleThread() = default;

CSimpleThread::~CSimpleThread() {
    // A derived destructor should have stopped the thread. What is left is released: a
    // finished thread is joined, a running one let go (it cannot be ended from here).
    std::thread thread;
    std::shared_ptr<Control> control;
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        thread = std::move(m_thread);
        control = std::move(m_control);
    }
    if (!thread.joinable()) {
        return;
    }
    bool finished = false;
    {
        std::lock_guard<std::mutex> guard(control->mutex);
        finished = control->finished;
    }
    if (finished && thread.get_id() != std::this_thread::get_id()) {
        thread.join();
    } else {
        thread.detach();
    }
}

bool CSimpleThread::IsRunning() const {
    std::shared_ptr<Control> control;
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        if (!m_thread.joinable()) {
            return false;
        }
        control = m_control;
    }
    std::lock_guard<std::mutex> guard(control->mutex);
    return !control->finished;
}

bool CSimpleThread::StartThread() {
    std::thread stale;
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        if (m_thread.joinable()) {
            std::lock_guard<std::mutex> controlGuard(m_control->mutex);
            if (!m_control->finished) {
                return true;  // still running: start nothing
            }
        }
        stale = std::move(m_thread);
        m_control.reset();
    }
    if (stale.joinable()) {
        stale.join();  // Run has returned; only the thread's exit is left
    }

    m_stop.store(false, std::memory_order_release);
    m_threadId.store(0, std::memory_order_release);
    auto control = std::make_shared<Control>();
    std::thread thread;
    try {
        thread = std::thread(&CSimpleThread::ThreadProc, this, control);
    } catch (const std::system_error&) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        m_thread = std::move(thread);
        m_control = control;
    }
    // Hand-shake: learn the worker's kernel id, then let Run begin, so GetThreadId() is
    // valid when StartThread returns and Run always finds its handle stored.
    {
        std::unique_lock<std::mutex> lock(control->mutex);
        control->changed.wait(lock, [&] { return control->started; });
        m_threadId.store(control->threadId, std::memory_order_release);
        control->go = true;
    }
    control->changed.notify_all();
    return true;
}

void CSimpleThread::ThreadProc(CSimpleThread* self, std::shared_ptr<Control> control) {
    const uint32_t threadId = platform::GetCurrentThreadId();
    {
        std::unique_lock<std::mutex> lock(control->mutex);
        control->threadId = threadId;
        control->started = true;
        control->changed.notify_all();
        control->changed.wait(lock, [&] { return control->go; });
    }
    t_owner = self;
    t_control = control.get();

    self->Run();

    t_owner = nullptr;
    t_control = nullptr;
    // Last touch of the object: clear the id if it is still ours. Then only the control block.
    {
        std::lock_guard<std::mutex> guard(control->mutex);
        uint32_t expected = threadId;
        self->m_threadId.compare_exchange_strong(expected, 0);
        control->finished = true;
    }
    control->changed.notify_all();
}

void CSimpleThread::RequestStop() {
    m_stop.store(true, std::memory_order_release);
    std::shared_ptr<Control> control;
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        control = m_control;
    }
    if (control) {
        {
            std::lock_guard<std::mutex> guard(control->mutex);
            control->stop = true;
        }
        control->changed.notify_all();
    }
}

bool CSimpleThread::StopThread(uint32_t timeoutMs) {
    bool held = false;
    bool running = false;
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        held = m_thread.joinable();
        if (held) {
            std::lock_guard<std::mutex> controlGuard(m_control->mutex);
            running = !m_control->finished;
        }
    }
    if (!held) {
        return true;
    }
    if (running) {
        RequestStop();
        return DestroyThread(timeoutMs);
    }
    // Finished, handle not yet released.
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        thread = std::move(m_thread);
        m_control.reset();
    }
    if (thread.joinable()) {
        thread.join();
    }
    return true;
}

bool CSimpleThread::DestroyThread(uint32_t timeoutMs) {
    if (t_owner == this) {
        // From inside Run: no wait. The handle stays held so that the controlling thread
        // joins the thread after Run returns (see the header).
        std::lock_guard<std::mutex> guard(m_handleLock);
        if (!m_thread.joinable()) {
            return false;
        }
        m_threadId.store(0, std::memory_order_release);
        return true;
    }
    // Take the handle out under the lock: exactly one caller releases it.
    std::thread thread;
    std::shared_ptr<Control> control;
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        thread = std::move(m_thread);
        control = std::move(m_control);
    }
    if (!thread.joinable()) {
        return false;
    }

    bool finished = false;
    uint32_t threadId = 0;
    {
        std::unique_lock<std::mutex> lock(control->mutex);
        auto ended = [&] { return control->finished; };
        if (timeoutMs == kInfinite) {
            control->changed.wait(lock, ended);
        } else {
            control->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended);
        }
        finished = control->finished;
        threadId = control->threadId;
    }
    if (finished) {
        thread.join();
    } else {
        LOG(LOG_ERROR, u"CSimpleThread::DestroyThread线程结束超时 tid:%d ", threadId);
        // No forced termination on this platform: the thread is let go and ends when its
        // Run returns; the object must outlive it.
        thread.detach();
    }
    m_threadId.store(0, std::memory_order_release);
    return true;
}

bool CSimpleThread::WaitForStop(uint32_t timeoutMs) {
    if (IsStopRequested()) {
        return true;
    }
    if (t_owner != this || !t_control) {
        // Not this object's worker: a plain sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return IsStopRequested();
    }
    auto* control = static_cast<Control*>(t_control);
    std::unique_lock<std::mutex> lock(control->mutex);
    control->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return control->stop || IsStopRequested(); });
    return control->stop || IsStopRequested();
}
