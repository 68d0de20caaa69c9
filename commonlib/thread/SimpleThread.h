// The worker thread base.
//
// A derived class supplies Run(), the body of the thread. Long-running loops test m_stop at
// least once per iteration and return when it is set; their blocking waits go through
// WaitForStop() (or poll in steps of at most 100 ms), so a stop request ends them promptly.
//
// Threads: StartThread and StopThread are called from one controlling thread (the main
// thread or the owner's destructor); StopThread may also be called by the worker itself
// from inside Run (it sets m_stop and returns without waiting). The thread's handle is then
// kept until the controlling thread's next StartThread / StopThread (or
// the destructor) joins the finished thread, so an owner that stops and deletes the object
// afterwards never races the end of Run.
//
// No forced termination: this platform cannot kill a thread safely. When StopThread's wait
// times out, the line "CSimpleThread::DestroyThread线程结束超时 tid:%d " is logged and
// the thread is detached: it keeps running until its Run returns. THE OBJECT MUST OUTLIVE
// IT: an owner whose Run may ignore m_stop must keep the object alive (for example leak it
// at exit) rather than delete it after a timed-out stop.
//
// A derived class's destructor calls StopThread itself; CSimpleThread's own destructor only
// releases what is left (it cannot stop a Run that belongs to an already destroyed class).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class CSimpleThread {
public:
    // The infinite time-out of StopThread / DestroyThread (callers write -1).
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    CSimpleThread();
    CSimpleThread(const CSimpleThread&) = delete;
    CSimpleThread& operator=(const CSimpleThread&) = delete;

    // Sets m_stop and waits up to timeoutMs (-1: without limit) for Run to return. True
    // at once when no thread is held, and when called from the worker itself (no wait).
    virtual bool StopThread(uint32_t timeoutMs);
    // Starts Run on a new thread. True, without starting a second thread, while the held
    // thread still runs. Clears m_stop. False if the thread could not be created.
    virtual bool StartThread();
    virtual void Run() = 0;

    // The kernel id of the running worker (what the log lines show), 0 when none.
    uint32_t GetThreadId() const { return m_threadId.load(std::memory_order_acquire); }
    bool IsRunning() const;

protected:
    ~CSimpleThread();

    // Waits at most timeoutMs (the worker's interruptible sleep); returns true at once when
    // a stop is (or was already) requested, false when the time passed.
    bool WaitForStop(uint32_t timeoutMs);
    bool IsStopRequested() const { return m_stop.load(std::memory_order_acquire); }

    bool DestroyThread(uint32_t timeoutMs);

    // Written by the controlling thread, read by the worker without a lock (atomic).
    std::atomic<bool> m_stop{false};

private:
    struct Control;
    static void ThreadProc(CSimpleThread* self, std::shared_ptr<Control> control);
    void RequestStop();

    mutable std::mutex m_handleLock;     // guards m_thread and m_control; never held in a wait
    std::thread m_thread;                // the "handle"; empty when none is held
    std::shared_ptr<Control> m_control;  // shared with the worker, outlives a detached thread
    std::atomic<uint32_t> m_threadId{0};
};
