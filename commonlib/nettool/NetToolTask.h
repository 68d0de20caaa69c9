// The probes the diagnostic thread runs, one object per queued probe.
//
// A task is created by a queueing function (NetToolThread.h) on any thread, owned by the
// thread's queue, run once on the diagnostic thread with DoWork and destroyed there. DoWork
// posts the result to the main thread (RunOnMainThread), so the callback runs there, exactly
// once per task that runs, in the order the tasks finished.
#pragma once

#include <cstdint>
#include <string>

#include "commonlib/nettool/StopWait.h"

// The result callback: code, the caller's context value unchanged, the probed host and the
// result text (UTF-8). Main thread.
using NetToolCallback = void (*)(int32_t code, uintptr_t context, const std::string& host,
                                 const std::string& result);

class CNetToolTask {
public:
    CNetToolTask(std::string host, NetToolCallback callback, uintptr_t context)
        : m_host(std::move(host)), m_callback(callback), m_context(context) {}
    virtual ~CNetToolTask() = default;
    CNetToolTask(const CNetToolTask&) = delete;
    CNetToolTask& operator=(const CNetToolTask&) = delete;

    // Diagnostic thread: runs the probe (stop cuts its waits short) and posts the result.
    // False when the result could not be posted (no main-thread dispatch).
    virtual bool DoWork(const StopWait& stop) = 0;

protected:
    bool PostResult(int32_t code, const std::string& result) const;

    const std::string m_host;

private:
    NetToolCallback m_callback;
    uintptr_t m_context;
};

// Ping report, code 0.
class CPingTask final : public CNetToolTask {
public:
    using CNetToolTask::CNetToolTask;
    bool DoWork(const StopWait& stop) override;
};

// Trace route report, code 0 whatever the probe returned.
class CTraceRootTask final : public CNetToolTask {
public:
    using CNetToolTask::CNetToolTask;
    bool DoWork(const StopWait& stop) override;
};

// Name lookup straight to name servers: code 0 with the answer's addresses joined by ";",
// or -1 and an empty text when no server answered. servers is ";"-separated ("a.b.c.d" or
// "a.b.c.d:port"); when empty the build's NameServers are asked.
class CNSLookUpTask final : public CNetToolTask {
public:
    CNSLookUpTask(std::string host, std::string servers, NetToolCallback callback,
                  uintptr_t context)
        : CNetToolTask(std::move(host), callback, context), m_servers(std::move(servers)) {}
    bool DoWork(const StopWait& stop) override;

private:
    const std::string m_servers;
};
