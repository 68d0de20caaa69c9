// The diagnostic thread: one worker that runs queued probes (NetToolTask.h) one after
// another, and the functions that queue them.
//
// Threads: any thread may queue. The queue's lock is held only to append or remove. The
// worker exists only while there is work: queueing starts it, and it ends when it finds the
// queue empty. A task queued while the worker is on its way out is not lost: the worker
// gives up the queue under the lock, and the next queueing then waits for that worker to
// end and starts a new one.
//
// Lifetime: CNetToolThread::Instance() is the process's thread, built on first use and
// destroyed at exit; other instances (tests) work the same way. Destruction stops the
// worker, waiting until the running probe has seen the stop (every probe wait is cut into
// steps of at most 100 ms, a name given to the system resolver excepted), and drops the
// tasks still queued without running them.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/nettool/NetToolTask.h"
#include "commonlib/thread/Lock.h"
#include "commonlib/thread/SimpleThread.h"
#include "commonlib/thread/Singleton.h"

class CNetToolThread : public CSimpleThread, public CSingleton<CNetToolThread> {
public:
    CNetToolThread() = default;
    ~CNetToolThread();

    // Appends the task; the queue owns it from here.
    void AddTask(std::unique_ptr<CNetToolTask> task);
    // Makes sure a worker will run what is queued: true at once while one is working
    // through the queue, else starts one. False when no thread could be started.
    bool StartThread() override;
    void Run() override;

private:
    // Removes and returns the oldest task; when there is none (or a stop was asked) the
    // worker is marked gone in the same step and nothing is returned.
    std::unique_ptr<CNetToolTask> PopTask();

    CLock m_lock;  // guards m_tasks and m_working
    std::list<std::unique_ptr<CNetToolTask>> m_tasks;
    bool m_working = false;  // a worker has taken on the queue and not given it up
    std::mutex m_startLock;  // one queueing thread at a time joins and starts workers
};

// Each creates the task, appends it and returns the thread's StartThread result; refused
// (false, nothing queued, no callback ever) when host is shorter than 3 characters, the
// callback is null, or as stated. callback runs on the main thread with context.
bool StartPing(const std::string& host, CNetToolThread& thread, uintptr_t context,
               NetToolCallback callback);
bool StartTraceRoute(const std::string& host, CNetToolThread& thread, uintptr_t context,
                     NetToolCallback callback);
// Refused also when context is 0. Asks the build's name servers.
bool StartNSLookUp(uintptr_t context, CNetToolThread& thread, const std::string& host,
                   NetToolCallback callback);
// The application context's spare lookup: asks servers (";"-separated); the callback gets
// the application as its context. Refused also when application is null.
bool StartSpareLookup(const void* application, CNetToolThread& thread, const std::string& host,
                      const std::string& servers, NetToolCallback callback);
