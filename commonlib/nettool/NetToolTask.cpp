/*
 * Runs each probe to its end on the calling thread, then hands its text to the main thread
 * together with the callback, context and host kept since the task was made.
 */
#include "commonlib/nettool/NetToolTask.h"

#include <vector>

#include "BuildSettings.h"
#include "commonlib/nettool/DnsQuery.h"
#include "commonlib/nettool/Ping.h"
#include "commonlib/nettool/TraceRoute.h"
#include "commonlib/thread/MainThreadTask.h"

bool CNetToolTask::PostResult(int32_t code, const std::string& result) const {
    return RunOnMainThread(m_callback, code, m_context, m_host, result);
}

bool CPingTask::DoWork(const StopWait& stop) {
    std::string report;
    PingHost(m_host, report, stop);
    return PostResult(0, report);
}

bool CTraceRootTask::DoWork(const StopWait& stop) {
    std::string report;
    TraceRoute(report, m_host, stop);
    return PostResult(0, report);
}

bool CNSLookUpTask::DoWork(const StopWait& stop) {
    // The conditional yields a new string in either case, and binding it to the const reference
    // keeps it alive until the method returns.
    const std::string& servers =
        m_servers.empty() ? std::string(kx::build::Addresses::NameServers) : m_servers;
    std::vector<std::string> addresses;
    if (!LookUpHost(m_host, servers, addresses, stop)) {
        return PostResult(-1, std::string());
    }
    std::string joined;
    for (const std::string& address : addresses) {
        // The separator goes in front of every address but the first, so two addresses give "a;b"
        // with no trailing mark.
        if (!joined.empty()) {
            joined += ';';
        }
        joined += address;
    }
    return PostResult(0, joined);
}
