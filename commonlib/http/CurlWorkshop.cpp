#include "commonlib/http/CurlWorkshop.h"

#include <curl/curl.h>

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

#include "commonlib/http/CurlListener.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/Time.h"

namespace {

// Wake-ups are never lost (curl keeps them until the poll reads them), so an idle worker
// needs no timer at all. While transfers run, the poll also ends at curl's own timers and at
// least once a second, which bounds how long a transfer whose valid flag was cleared without
// a Remove waits for its removal.
constexpr int kBusyPollMs = 1000;
constexpr int kIdlePollMs = 3600 * 1000;

// Drops one entry at most. The result lets callers try a second list when the transfer is not in
// the first.
bool EraseFirst(std::list<CRefPtr<CCurlBase>>& list, const CCurlBase* curl) {
    auto it = std::find(list.begin(), list.end(), curl);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

}  // namespace

CCurlWorkshop::CCurlWorkshop() = default;

CCurlWorkshop::~CCurlWorkshop() {
    // The worker uses the multi handle without the lock, so it must have ended before UnInit frees
    // that handle.
    StopThread(kInfinite);
    UnInit();
}

bool CCurlWorkshop::StopThread(uint32_t timeoutMs) {
    // The flag first: a worker woken before it is set would go back to sleep.
    m_stop.store(true, std::memory_order_release);
    {
        // UnInit clears m_multi under the same lock, so the wake-up cannot reach a handle that is
        // already freed.
        CAutoLock guard(m_lock);
        WakeLocked();
    }
    return CSimpleThread::StopThread(timeoutMs);
}

void CCurlWorkshop::WakeLocked() {
    if (m_multi) {
        curl_multi_wakeup(m_multi);
    }
}

bool CCurlWorkshop::Init() {
    CAutoLock guard(m_lock);
    if (!m_multi) {
        m_multi = curl_multi_init();
        LOG(LOG_INFO, u"CCurlWorkshop::Init() %x", reinterpret_cast<uintptr_t>(m_multi));
    }
    return m_multi != nullptr;
}

void CCurlWorkshop::UnInit() {
    CAutoLock guard(m_lock);
    if (!m_multi) {
        return;
    }
    LOG(LOG_INFO, u"CCurlWorkshop::UnInit() %x", reinterpret_cast<uintptr_t>(m_multi));
    // curl wants easy handles taken out before the multi handle is cleaned up. Transfers still in
    // the add list never joined it and are simply dropped.
    for (const CRefPtr<CCurlBase>& curl : m_runList) {
        ReleaseTransferHandle(curl.get());
    }
    curl_multi_cleanup(m_multi);
    m_multi = nullptr;
    m_removeList.clear();
    m_addList.clear();
    m_runList.clear();
    m_cleanList.clear();
}

bool CCurlWorkshop::Add(const CRefPtr<CCurlBase>& curl) {
    assert(IsOnMainThread());
    CAutoLock guard(m_lock);
    if (!m_multi || !curl) {
        return false;
    }
    m_addList.push_back(curl);
    // The worker handles removals before additions, so a removal left pending would take this
    // transfer straight out of the add list again.
    EraseFirst(m_removeList, curl.get());
    WakeLocked();
    return true;
}

bool CCurlWorkshop::Remove(const CRefPtr<CCurlBase>& curl) {
    assert(IsOnMainThread());
    CAutoLock guard(m_lock);
    if (!m_multi || !curl) {
        return false;
    }
    m_removeList.push_back(curl);
    WakeLocked();
    return true;
}

void CCurlWorkshop::Run() {
    while (!IsStopRequested()) {
        const int active = Perform();
        CollectDone();
        EndEarlyEnds();
        const bool heldBack = FlushPausedProgress();
        const int nextHoldEnds = EndDueHolds();
        if (IsStopRequested()) {
            break;
        }
        int pollMs = !active    ? kIdlePollMs
                     : heldBack ? static_cast<int>(CCurlBase::kRecvProgressMs)
                                : kBusyPollMs;
        if (nextHoldEnds >= 0) {
            pollMs = std::min(pollMs, nextHoldEnds);
        }
        curl_multi_poll(m_multi, nullptr, 0, pollMs, nullptr);
    }
}

int CCurlWorkshop::Perform() {
    if (IsStopRequested()) {
        return 0;
    }
    ProcessLists();
    int running = 0;
    CURLMcode rc;
    // A libcurl that has curl_multi_wakeup no longer returns this code, so the loop body runs
    // once.
    do {
        rc = curl_multi_perform(m_multi, &running);
    } while (rc == CURLM_CALL_MULTI_PERFORM);
    return running > 0 ? 1 : 0;
}

void CCurlWorkshop::ProcessLists() {
    {
        CAutoLock guard(m_lock);
        for (const TransferList* list : {&m_addList, &m_runList}) {
            for (const CRefPtr<CCurlBase>& curl : *list) {
                // The search keeps a transfer that is both invalid and already queued from being
                // listed twice, which would post Removed twice.
                if (!curl->IsValid() && std::find(m_removeList.begin(), m_removeList.end(), curl) ==
                                            m_removeList.end()) {
                    m_removeList.push_back(curl);
                }
            }
        }

        for (size_t n = m_removeList.size(); n > 0; --n) {
            CRefPtr<CCurlBase> curl = std::move(m_removeList.front());
            m_removeList.pop_front();
            m_cleanList.push_back(curl);
            // A transfer that has already finished is in neither list. It still gets its Removed
            // event and has its streams closed below.
            if (!EraseFirst(m_runList, curl.get())) {
                EraseFirst(m_addList, curl.get());
            }
            PostCurlEvent(CurlEvent::Removed, curl, 0);
        }

        for (size_t n = m_addList.size(); n > 0; --n) {
            CRefPtr<CCurlBase> curl = std::move(m_addList.front());
            m_addList.pop_front();
            CURL* easy = curl->GetEasy();
            if (easy && curl->IsUnresolvable()) {
                // Such a name exists nowhere: asking the system's name servers would only send
                // the question off the machine. It fails as an unknown host does.
                PostCurlEvent(CurlEvent::Started, curl, 0);
                PostCurlEvent(CurlEvent::Done, curl,
                              static_cast<int32_t>(CURLE_COULDNT_RESOLVE_HOST));
                ReleaseTransferHandle(curl.get());
            } else if (easy && curl_multi_add_handle(m_multi, easy) == CURLM_OK) {
                // Posted before the first curl_multi_perform on this handle, so it is queued ahead
                // of any header or progress event.
                PostCurlEvent(CurlEvent::Started, curl, 0);
                m_runList.push_back(std::move(curl));
            }
        }
    }
    // Only the worker uses the clean list, so this runs without the lock and closing streams does
    // not hold up Add or Remove.
    for (CRefPtr<CCurlBase>& curl : m_cleanList) {
        ReleaseTransferHandle(curl.get());
        // The request has let the transfer go: its streams are no longer read.
        curl->CloseStreams();
    }
    m_cleanList.clear();
}

bool CCurlWorkshop::FlushPausedProgress() {
    std::vector<CRefPtr<CCurlBase>> running;
    {
        CAutoLock guard(m_lock);
        // Works on a copy of the references: the lock is not held during the calls below, and each
        // transfer stays alive through them.
        running.assign(m_runList.begin(), m_runList.end());
    }
    bool heldBack = false;
    for (const CRefPtr<CCurlBase>& curl : running) {
        // The call stands left of the || so that it runs for every transfer, even once heldBack is
        // true.
        heldBack = curl->FlushPausedProgress() || heldBack;
    }
    return heldBack;
}

int CCurlWorkshop::EndDueHolds() {
    std::vector<CRefPtr<CCurlBase>> held;
    {
        CAutoLock guard(m_lock);
        for (const CRefPtr<CCurlBase>& curl : m_runList) {
            if (curl->IsHeld()) {
                held.push_back(curl);
            }
        }
    }
    const uint32_t now = platform::GetTickCount();
    int next = -1;
    for (const CRefPtr<CCurlBase>& curl : held) {
        // The signed difference survives the tick counter's wrap: with now at 4294967290 and the
        // hold ending at 10, it gives 16 ms left, where a plain comparison would call the hold
        // over.
        if (static_cast<int32_t>(curl->HeldUntil() - now) <= 0) {
            curl->EndHold();
        }
        if (curl->IsHeld()) {  // not due, or held again for the bytes it was handed
            const int left = std::max(0, static_cast<int32_t>(curl->HeldUntil() - now));
            next = next < 0 ? left : std::min(next, left);
        }
    }
    return next;
}

int CCurlWorkshop::CollectDone() {
    int done = 0;
    int left = 0;
    while (!IsStopRequested()) {
        CURLMsg* message = curl_multi_info_read(m_multi, &left);
        if (!message) {
            break;
        }
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = message->easy_handle;
        CRefPtr<CCurlBase> curl;
        {
            CAutoLock guard(m_lock);
            auto it =
                std::find_if(m_runList.begin(), m_runList.end(),
                             [easy](const CRefPtr<CCurlBase>& c) { return c->GetEasy() == easy; });
            if (it != m_runList.end()) {
                curl = *it;
            }
        }
        if (!curl) {
            continue;
        }
        ++done;
        Finish(curl, message->data.result);
    }
    return done;
}

void CCurlWorkshop::EndEarlyEnds() {
    std::vector<std::pair<CRefPtr<CCurlBase>, int>> over;
    {
        CAutoLock guard(m_lock);
        for (const CRefPtr<CCurlBase>& curl : m_runList) {
            if (const int result = curl->IsValid() ? curl->EarlyEnd() : -1; result >= 0) {
                over.emplace_back(curl, result);
            }
        }
    }
    for (const auto& [curl, result] : over) {
        Finish(curl, result);
    }
}

void CCurlWorkshop::Finish(const CRefPtr<CCurlBase>& curl, int result) {
    CURL* easy = curl->GetEasy();
    if (!curl->FlushRecvProgress() && result == CURLE_OK) {
        result = CURLE_WRITE_ERROR;  // the body did not reach its sink after all
    }
    if (result == CURLE_PEER_FAILED_VERIFICATION) {
        long verifyResult = 0;
        if (curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult) == CURLE_OK) {
            curl->SetTlsVerifyResult(verifyResult);
        }
    }
    // A request sent tells a reused connection, whose connect time may read 0.
    long connectCode = 0;
    long requestBytes = 0;
    curl_off_t connectMicroseconds = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectMicroseconds);
    curl->SetConnectFacts(static_cast<int32_t>(connectCode),
                          connectMicroseconds > 0 || requestBytes > 0);
    PostCurlEvent(CurlEvent::Done, curl, static_cast<int32_t>(result));
    {
        CAutoLock guard(m_lock);
        if (!EraseFirst(m_runList, curl.get())) {
            EraseFirst(m_addList, curl.get());
        }
    }
    ReleaseTransferHandle(curl.get());
}

void CCurlWorkshop::ReleaseTransferHandle(CCurlBase* curl) {
    if (CURL* easy = curl->GetEasy()) {
        // The handle leaves the multi handle before it is released, so curl never keeps a pointer
        // to a handle that is gone. A transfer without one is skipped.
        curl_multi_remove_handle(m_multi, easy);
        curl->ReleaseEasy();
    }
}
