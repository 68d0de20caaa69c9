/*
 * Queues probes and runs them one by one on a worker that is started on demand. The queueing
 * functions check their arguments, append a task and then ask for a worker, while the worker pops
 * tasks until none is left. The flag m_working, changed only under m_lock, decides whether a new
 * worker is needed.
 */
#include "commonlib/nettool/NetToolThread.h"

namespace {

constexpr size_t kMinHostLength = 3;

bool Queue(CNetToolThread& thread, std::unique_ptr<CNetToolTask> task) {
    // The task must be in the queue before the start, or a new worker could find nothing and
    // leave. If the start fails the task stays queued for a later worker.
    thread.AddTask(std::move(task));
    return thread.StartThread();
}

}  // namespace

CNetToolThread::~CNetToolThread() {
    // Not a bounded wait: a worker let go after a time-out would outlive this object.
    StopThread(kInfinite);
    CAutoLock lock(m_lock);
    m_tasks.clear();
}

void CNetToolThread::AddTask(std::unique_ptr<CNetToolTask> task) {
    CAutoLock lock(m_lock);
    m_tasks.push_back(std::move(task));
}

bool CNetToolThread::StartThread() {
    // Held through the join and the start, while m_lock is released in between so that other
    // threads can still append.
    std::lock_guard<std::mutex> start(m_startLock);
    {
        CAutoLock lock(m_lock);
        if (m_working) {
            return true;
        }
        // Set before the thread exists: a quick worker may empty the queue and clear the flag at
        // once, and setting it afterwards would undo that.
        m_working = true;
    }
    // A previous worker has given up the queue; it may not have ended yet.
    StopThread(kInfinite);
    if (CSimpleThread::StartThread()) {
        return true;
    }
    CAutoLock lock(m_lock);
    // Without this, later calls would return true with no worker running.
    m_working = false;
    return false;
}

std::unique_ptr<CNetToolTask> CNetToolThread::PopTask() {
    CAutoLock lock(m_lock);
    if (m_tasks.empty() || IsStopRequested()) {
        m_working = false;
        return nullptr;
    }
    std::unique_ptr<CNetToolTask> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    return task;
}

void CNetToolThread::Run() {
    const StopWait stop = [this](uint32_t timeoutMs) { return WaitForStop(timeoutMs); };
    // Each task is destroyed at the end of its round, before the next one is popped.
    while (std::unique_ptr<CNetToolTask> task = PopTask()) {
        task->DoWork(stop);
    }
}

bool StartPing(const std::string& host, CNetToolThread& thread, uintptr_t context,
               NetToolCallback callback) {
    if (host.size() < kMinHostLength || !callback) {
        return false;
    }
    return Queue(thread, std::make_unique<CPingTask>(host, callback, context));
}

bool StartTraceRoute(const std::string& host, CNetToolThread& thread, uintptr_t context,
                     NetToolCallback callback) {
    if (host.size() < kMinHostLength || !callback) {
        return false;
    }
    return Queue(thread, std::make_unique<CTraceRootTask>(host, callback, context));
}

bool StartNSLookUp(uintptr_t context, CNetToolThread& thread, const std::string& host,
                   NetToolCallback callback) {
    if (context == 0 || host.size() < kMinHostLength || !callback) {
        return false;
    }
    // The empty server list makes the task fall back to the build's name servers.
    return Queue(thread, std::make_unique<CNSLookUpTask>(host, std::string(), callback, context));
}

bool StartSpareLookup(const void* application, CNetToolThread& thread, const std::string& host,
                      const std::string& servers, NetToolCallback callback) {
    if (!application || host.size() < kMinHostLength || !callback) {
        return false;
    }
    return Queue(thread, std::make_unique<CNSLookUpTask>(host, servers, callback,
                                                         reinterpret_cast<uintptr_t>(application)));
}
