#include "commonlib/http/DNSThread.h"

#include <vector>

#include "BuildSettings.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/Log.h"
#include "commonlib/nettool/DnsQuery.h"
#include "commonlib/thread/MainThreadTask.h"

namespace {

// Main thread only.
std::string g_nameServers;

std::string JoinAddresses(const std::vector<std::string>& addresses) {
    std::string joined;
    for (const std::string& address : addresses) {
        if (!joined.empty()) {
            joined += ';';
        }
        joined += address;
    }
    return joined;
}

}  // namespace

void SetDnsThreadNameServers(const std::string& servers) {
    g_nameServers = servers;
}

CDNSThread::~CDNSThread() {
    // A thread left running past a time-out would go on using this object after its
    // deletion; the query answers a stop within one wait step, so wait it out.
    StopThread(kInfinite);
}

bool CDNSThread::ResolveForCommand(const std::string& domain, CHttpCommand* command) {
    if (!command || domain.size() < 3) {
        return false;
    }
    // Without limit for the same reason as the destructor: a previous run still going would
    // read the fields set below.
    StopThread(kInfinite);
    // Stored as the base the API manager lists, so the listing check needs no conversion of
    // a pointer that may be dangling by then.
    m_context = static_cast<CHttpBase*>(command);
    m_resultCallback = &cmd_dns_result_callback;
    m_domain = domain;
    m_servers =
        g_nameServers.empty() ? std::string(kx::build::Addresses::NameServers) : g_nameServers;
    return StartThread();
}

void CDNSThread::Run() {
    std::vector<std::string> addresses;
    const bool found = LookUpHost(m_domain, m_servers, addresses,
                                  [this](uint32_t timeoutMs) { return WaitForStop(timeoutMs); });
    if (IsStopRequested()) {
        return;
    }
    if (found) {
        RunOnMainThread(m_resultCallback, 0, m_context, m_domain, JoinAddresses(addresses));
    } else {
        RunOnMainThread(m_resultCallback, -1, m_context, m_domain, std::string());
    }
}

void cmd_dns_result_callback(int32_t code, void* context, const std::string& domain,
                             const std::string& addresses) {
    const uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    if (code != 0 || addresses.empty()) {
        LOG(LOG_INFO, u"cmd_dns_result_callback 失败 code:%d, domain:%s ,id:0x%x", code, domain,
            id);
    } else {
        LOG(LOG_INFO, u"cmd_dns_result_callback 解析成功 code:%d, domain:%s, ip_list:%s, id:0x%x",
            code, domain, addresses, id);
    }
    // Only the address is compared until the listing proves the command alive.
    CHttpMgr* mgr = GetApiHttpMgr();
    auto* request = static_cast<CHttpBase*>(context);
    if (mgr && mgr->IsListed(request)) {
        static_cast<CHttpCommand*>(request)->OnDNSResult(Utf8ToWide(domain), Utf8ToWide(addresses));
    } else {
        LOG(LOG_ERROR, u"DNS回调失效 找不到相关任务 id:0x%x %s", id, domain);
    }
}
