/*
 * Learns a file's size from the headers of a one-byte range request. Begin hands the probe to the
 * HTTP manager and Start sets the range; OnHeader then takes the size, or notes a busy status for
 * Done, which retries or gives up. Both paths end in Finish, which calls the callback at most
 * once.
 */
#include "tools/kxget/SizeProbe.h"

#include <utility>

#include "commonlib/download/DownloadService.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/RetryDelay.h"
#include "commonlib/util/CommonUtils.h"

CSizeProbe::CSizeProbe(const std::u16string& url, Callback done)
    : CHttpBase(DownloadScheduler(), DownloadWorkshop()), m_done(std::move(done)) {
    m_url = url;
    m_timeout = 16000;
}

bool CSizeProbe::Begin() {
    if (!m_mgr) {
        return false;
    }
    m_mgr->Add(this);
    return true;
}

HttpError CSizeProbe::Start() {
    // No body sink: the transfer stops at the first body byte, after the headers.
    m_curlHttp = new CCurlHttp(m_workshop, m_mgr);
    SetRange(0, 0);
    return CHttpBase::Start();
}

bool CSizeProbe::Retry(uint32_t delayMs) {
    if (m_startCount > m_retryCount) {
        return false;
    }
    Stop();
    return RetryLater(DownloadScheduler(), delayMs);
}

void CSizeProbe::OnHeader(int32_t status, const ProtoValue& headers) {
    if (status >= 300 && status <= 399) {
        // curl follows the redirect, unless it leaves https.
        if (RefuseInsecureRedirect(headers)) {
            Finish(-1, kHttpErrUser, kHttpCodeInsecureRedirect);
        }
        return;
    }
    // With no attempt left a busy status falls through, matches neither size case and is finished
    // as kHttpErrHttp with the status as its code.
    if (IsBusyStatus(status) && m_startCount <= m_retryCount) {
        // Its Retry-After is known once the answer has ended (Done).
        m_busyStatus = status;
        return;
    }
    int64_t size = -1;
    // The total follows the slash: "bytes 0-0/1048576" gives 1048576. A star there means an
    // unknown total, and size stays -1.
    if (status == 206 && headers.has(u"Content-Range")) {
        const std::u16string& range = headers.get(u"Content-Range").string();
        const size_t slash = range.rfind(u'/');
        if (slash != std::u16string::npos && range.substr(slash + 1) != u"*") {
            size = WideToInt64(range.substr(slash + 1));
        }
    } else if (status == 200 && headers.has(u"Content-Length")) {
        size = WideToInt64(headers.get(u"Content-Length").string());
    }
    Finish(size, size >= 0 ? 0 : kHttpErrHttp, size >= 0 ? 0 : status);
}

void CSizeProbe::Done(int32_t kind, int32_t code) {
    if (m_finished) {
        return;
    }
    // Taking the status also clears it, so a later failure of the retry is not mistaken for a busy
    // answer.
    if (const int32_t busy = std::exchange(m_busyStatus, 0)) {
        if (!Retry(BusyRetryDelayMs())) {
            Finish(-1, kHttpErrHttp, busy);
        }
        return;
    }
    if (IsBrokenTransfer(kind, code) && Retry(BackoffMs(m_startCount, NextJitter()))) {
        return;
    }
    // A transfer that ended without an error but gave no size is still a failure, so kind 0 is
    // replaced by kHttpErrUser with code -1.
    Finish(-1, kind == 0 ? kHttpErrUser : kind, kind == 0 ? -1 : code);
}

void CSizeProbe::Finish(int64_t size, int32_t kind, int32_t code) {
    if (m_finished) {
        return;
    }
    // Set before Stop and the callback, so that a Done or Finish reached from either returns at
    // once.
    m_finished = true;
    Stop();
    m_done(size, kind, code);
}
