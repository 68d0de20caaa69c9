#include "commonlib/http/HttpMgr.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/EngineClock.h"
#include "commonlib/http/HttpBase.h"
#include "commonlib/http/ProxyRoutes.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/Time.h"

namespace {

// Goes into the low half of each identifier. HttpUnInit does not reset it, so numbering goes on
// across a new HttpInit.
uint32_t g_requestCounter = 0;
CCurlWorkshop* g_apiWorkshop = nullptr;
CHttpMgr* g_apiMgr = nullptr;

constexpr int32_t kApiMaxRunning = 10;

}  // namespace

CHttpMgr::CHttpMgr(int32_t maxRunning)
    : m_maxRunning(maxRunning),
      m_routesSubscription(ProxyRoutes().Subscribe([this] { Schedule(); })) {}

// The subscribed callback holds a bare this, so it must be gone before the members are. Clear then
// unbinds requests that outlive the manager.
CHttpMgr::~CHttpMgr() {
    ProxyRoutes().Unsubscribe(m_routesSubscription);
    Clear();
}

// Compares the current transfer of each request, so a late event of a transfer that its request
// has since replaced finds nobody and is dropped.
CHttpBase* CHttpMgr::FindByTransfer(const CCurlBase* curl) const {
    for (CHttpBase* request : m_requests) {
        if (request->m_curlHttp.get() == curl) {
            return request;
        }
    }
    return nullptr;
}

bool CHttpMgr::IsListed(const CHttpBase* request) const {
    return std::find(m_requests.begin(), m_requests.end(), request) != m_requests.end();
}

void CHttpMgr::OnCurlDone(const CRefPtr<CCurlBase>& curl, int32_t code) {
    assert(IsOnMainThread());
    if (CHttpBase* request = FindByTransfer(curl.get())) {
        HttpError outcome{kHttpErrCurl, code};
        if (request->TakeProxyOutcome(outcome)) {
            return;  // it goes on direct
        }
        request->Done(outcome.kind, outcome.code);
    }
}

void CHttpMgr::OnCurlRecvProgress(const CRefPtr<CCurlBase>& curl, uint32_t bytes) {
    assert(IsOnMainThread());
    if (CHttpBase* request = FindByTransfer(curl.get())) {
        request->OnProgress(bytes);
    }
}

void CHttpMgr::OnCurlSendProgress(const CRefPtr<CCurlBase>& curl, uint32_t bytes) {
    assert(IsOnMainThread());
    if (CHttpBase* request = FindByTransfer(curl.get())) {
        request->OnProgress(bytes);
    }
}

void CHttpMgr::OnCurlHeader(const CRefPtr<CCurlBase>& curl, int32_t status,
                            const ProtoValue& headers) {
    assert(IsOnMainThread());
    if (CHttpBase* request = FindByTransfer(curl.get())) {
        request->OnHeader(status, headers);
    }
}

void CHttpMgr::OnCurlRemoved(const CRefPtr<CCurlBase>& curl, int32_t /*value*/) {
    assert(IsOnMainThread());
    if (CHttpBase* request = FindByTransfer(curl.get())) {
        request->OnRemoved();
    }
}

void CHttpMgr::OnCurlStarted(const CRefPtr<CCurlBase>& curl, int32_t /*value*/) {
    assert(IsOnMainThread());
    if (CHttpBase* request = FindByTransfer(curl.get())) {
        request->OnStarted();
    }
}

// A second Add of a listed request only returns the identifier it has: no new number, no second
// entry and no scheduling.
uint64_t CHttpMgr::Add(CHttpBase* request) {
    assert(IsOnMainThread());
    if (IsListed(request)) {
        LOG(LOG_INFO, u"http请求重复添加 url:%s", request->GetUrl());
        return request->m_id;
    }
    ++g_requestCounter;
    // The tick fills the upper 32 bits and the counter the lower: tick 5000 and counter 7 give
    // 21474836480007.
    request->m_id = (static_cast<uint64_t>(platform::GetTickCount()) << 32) | g_requestCounter;
    // A listed request must know its manager, or its Stop could not take it out again.
    request->m_mgr = this;
    m_requests.push_back(request);
    // Schedule may start the request, and a failed start ends it (Done), which may release
    // it: nothing of the request is read after this point.
    const uint64_t id = request->m_id;
    if (!request->m_delayed) {
        Schedule();
    }
    return id;
}

// The request leaves the list and loses its flag before Schedule runs; otherwise that pass could
// start it again, and a second Remove would free the same slot twice. The result is true even for
// a request that was not listed.
bool CHttpMgr::Remove(CHttpBase* request) {
    assert(IsOnMainThread());
    auto it = std::find(m_requests.begin(), m_requests.end(), request);
    if (it != m_requests.end()) {
        m_requests.erase(it);
    }
    const bool wasScheduled = request->m_scheduled;
    request->m_scheduled = false;
    if (wasScheduled) {
        --m_running;
        Schedule();
    }
    return true;
}

void CHttpMgr::Schedule() {
    const int32_t total = static_cast<int32_t>(m_requests.size());
    // The flags are the reference when the count is impossible: with 2 requests listed and
    // m_running at 3, the flagged ones are counted anew.
    if (m_running > m_maxRunning || m_running > total) {
        LOG(LOG_INFO,
            u"CHttpMgr::Schedule() 正在运行的任务数计算出错，重新计算中 running:%d max:%d "
            u"total:%d",
            m_running, m_maxRunning, total);
        m_running = static_cast<int32_t>(std::count_if(
            m_requests.begin(), m_requests.end(), [](CHttpBase* r) { return r->m_scheduled; }));
    }
    LOG(LOG_INFO, u"CHttpMgr::Schedule() 调度任务 running:%d max:%d total:%d", m_running,
        m_maxRunning, total);
    if (m_running >= m_maxRunning) {
        LOG(LOG_INFO, u"CHttpMgr::Schedule() 任务数超标 running:%d max:%d total:%d", m_running,
            m_maxRunning, total);
        return;
    }
    // Requests whose start failed in this pass and that are still listed are not tried again
    // here: a request whose Done keeps it listed would otherwise be restarted forever.
    std::set<const CHttpBase*> failed;
    // A full pass for priority 1 comes before the one for 0. No other value is visited, so a
    // request must carry one of these two to be started.
    for (int32_t priority : {1, 0}) {
        size_t index = 0;
        while (index < m_requests.size()) {
            // An index, not an iterator: Done below can add or erase entries, which would
            // invalidate an iterator into the vector.
            CHttpBase* request = m_requests[index++];
            if (request->m_priority != priority || failed.count(request)) {
                continue;
            }
            bool startFailed = false;
            // A request whose proxy is being looked up waits for the answer (the routes wake
            // this scheduler then).
            if (!request->m_scheduled && !request->m_started && !request->m_delayed &&
                request->FindRoute()) {
                const HttpError result = request->Start();
                if (result.code == 0) {
                    request->m_scheduled = true;
                    ++m_running;
                } else {
                    startFailed = true;
                    failed.insert(request);
                    // Nothing to do is reported by Start as an error code but ends the request as
                    // a success.
                    if (result.kind == kHttpErrUser && result.code == kHttpCodeNothingToDo) {
                        request->Done(kHttpErrOk, 0);
                    } else {
                        request->Done(result.kind, result.code);
                    }
                }
            }
            // Tested after every request, since a Done above may have led to a nested Schedule
            // that filled the slots.
            if (m_running >= m_maxRunning) {
                return;
            }
            // The list may have shifted. If A of A, B, C fails at index 0 and unlists itself,
            // index 1 is now C and B would be missed. The scan of this priority begins again, and
            // the failed set keeps it finite.
            if (startFailed) {
                LOG(LOG_INFO, u"CHttpMgr::Schedule 有调度任务开始失败，重新调度");
                index = 0;
            }
        }
    }
}

void CHttpMgr::CheckTimeouts() {
    assert(IsOnMainThread());
    const std::vector<CHttpBase*> requests = m_requests;
    for (CHttpBase* request : requests) {
        // An earlier Done may have taken (or deleted) later requests of the copy.
        if (!IsListed(request)) {
            continue;
        }
        // Zero in either field means there is nothing to measure: no time-out, or no running
        // clock.
        if (request->m_timeout == 0 || request->m_startTick == 0) {
            continue;
        }
        // The limit itself is still allowed: with a time-out of 20000, a difference of 20000 goes
        // on and 20001 ends the request.
        if (RequestNow() - request->m_startTick > request->m_timeout) {
            request->Done(kHttpErrUser, kHttpCodeTimeout);
            // Done may have deleted the request, so it is looked up again before the write. One
            // that stays listed has its clock cleared, or the next check would end it again.
            if (IsListed(request)) {
                request->m_startTick = 0;
            }
        }
    }
}

void CHttpMgr::CheckDelayed() {
    bool released = false;
    for (CHttpBase* request : m_requests) {
        if (request->m_delayed && request->IsDelayOver()) {
            request->m_delayed = false;
            released = true;
        }
    }
    // Scheduling waits until the loop is over, because it can change m_requests under the loop's
    // iterators.
    if (released) {
        Schedule();
    }
}

void CHttpMgr::Clear() {
    assert(IsOnMainThread());
    for (CHttpBase* request : m_requests) {
        request->m_mgr = nullptr;
        request->m_workshop = nullptr;
    }
    m_requests.clear();
    m_running = 0;
}

void HttpInit() {
    if (!g_apiWorkshop) {
        g_apiWorkshop = new CCurlWorkshop();
        g_apiWorkshop->Init();
        g_apiWorkshop->StartThread();
    }
    if (!g_apiMgr) {
        g_apiMgr = new CHttpMgr(kApiMaxRunning);
    }
}

// The thread is stopped before the workshop is torn down, so it cannot run on freed state. The
// manager goes last, as it is the listener of the transfers.
void HttpUnInit() {
    if (g_apiWorkshop) {
        g_apiWorkshop->StopThread(CSimpleThread::kInfinite);
        g_apiWorkshop->UnInit();
        delete g_apiWorkshop;
        g_apiWorkshop = nullptr;
    }
    if (g_apiMgr) {
        g_apiMgr->Clear();
        delete g_apiMgr;
        g_apiMgr = nullptr;
    }
}

CCurlWorkshop* GetApiWorkshop() {
    return g_apiWorkshop;
}

CHttpMgr* GetApiHttpMgr() {
    return g_apiMgr;
}
