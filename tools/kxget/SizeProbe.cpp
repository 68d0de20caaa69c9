#include "tools/kxget/SizeProbe.h"

#include <curl/curl.h>

#include <utility>

#include "commonlib/download/DownloadService.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/NetworkTraps.h"
#include "commonlib/http/RetryDelay.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/UrlUtils.h"
#include "platform/SocketOptions.h"

namespace {

// What the server may have in flight towards the probe before it reads the headers: the
// window of this buffer, which the kernel doubles, and its own send buffer.
constexpr int kReceiveBufferBytes = 16 * 1024;

int SmallWindow(void*, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        platform::SetReceiveBufferBytes(socket, kReceiveBufferBytes);
    }
    return CURL_SOCKOPT_OK;
}

// The total of "bytes a-b/total"; -1 when there is none.
int64_t TotalOf(const std::u16string& contentRange) {
    const size_t slash = contentRange.rfind(u'/');
    if (slash == std::u16string::npos || contentRange.substr(slash + 1) == u"*") {
        return -1;
    }
    const std::u16string total = contentRange.substr(slash + 1);
    return !total.empty() && total.find_first_not_of(u"0123456789") == std::u16string::npos
               ? WideToInt64(total)
               : -1;
}

}  // namespace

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
    m_headers.clear();
    if (!m_head) {
        // The engine's own range text leaves "0-0" out (the whole file); here it is the point.
        AddHeader("Range: bytes=0-0");
    }
    return CHttpBase::Start();
}

bool CSizeProbe::Prepare() {
    if (!CHttpBase::Prepare()) {
        return false;
    }
    CURL* easy = GetCurlHttp()->GetEasy();
    if (m_ignoreLength) {
        // A Content-Length curl refused (below zero) must not keep the Content-Range unread.
        // Not from the start: curl would then read a redirect's body to the connection's close.
        curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &SmallWindow);
    if (m_head) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    }
    return true;
}

bool CSizeProbe::Retry(uint32_t delayMs) {
    if (m_startCount > m_retryCount) {
        return false;
    }
    Stop();
    return RetryLater(DownloadScheduler(), delayMs);
}

bool CSizeProbe::TryHead() {
    if (m_head || !DownloadScheduler()) {
        return false;
    }
    m_head = true;
    m_startCount = 0;
    Stop();
    DownloadScheduler()->Add(this);
    return true;
}

std::string CSizeProbe::RefusalOf(int32_t status, const ProtoValue& headers) const {
    const std::string encoding =
        WideToUtf8(ToLowerWide(TrimWide(ResponseHeader(headers, u"Content-Encoding"))));
    if (!encoding.empty() && encoding != "identity") {
        return "the server sends it encoded (Content-Encoding: " + encoding +
               "), not as the file's bytes";
    }
    if (status == 200 &&
        LooksLikeSignInPage(WideToUtf8(ResponseHeader(headers, u"Content-Type")), "")) {
        return "a sign-in page of this network answered: " + WideToUtf8(GetUrlHost(m_url)) +
               " (an HTML page, not the file); sign in first";
    }
    return {};
}

void CSizeProbe::OnHeader(int32_t status, const ProtoValue& headers) {
    if (m_finished) {
        return;
    }
    if (status >= 300 && status <= 399) {
        // curl follows the redirect, unless it leaves https.
        if (RefuseInsecureRedirect(headers)) {
            Finish({-1, kHttpErrUser, kHttpCodeInsecureRedirect, {}});
        }
        return;
    }
    if (IsBusyStatus(status) && m_startCount <= m_retryCount) {
        // Its Retry-After is known once the answer has ended (Done).
        m_busyStatus = status;
        return;
    }
    if (status != 200 && status != 206) {
        // A server that refuses the range may still answer HEAD.
        if (!TryHead()) {
            Finish({-1, kHttpErrHttp, status, {}});
        }
        return;
    }
    if (std::string refused = RefusalOf(status, headers); !refused.empty()) {
        Finish({-1, kHttpErrHttp, status, std::move(refused)});
        return;
    }
    const int64_t size = status == 206 ? TotalOf(ResponseHeader(headers, u"Content-Range"))
                         : ResponseHeader(headers, u"Content-Length").empty()
                             ? -1
                             : WideToInt64(ResponseHeader(headers, u"Content-Length"));
    if (size < 0 && TryHead()) {
        return;
    }
    Finish({size, size >= 0 ? 0 : kHttpErrHttp, size >= 0 ? 0 : status, {}});
}

void CSizeProbe::Done(int32_t kind, int32_t code) {
    if (m_finished) {
        return;
    }
    if (const int32_t busy = std::exchange(m_busyStatus, 0)) {
        if (!Retry(BusyRetryDelayMs())) {
            Finish({-1, kHttpErrHttp, busy, {}});
        }
        return;
    }
    if (kind == kHttpErrCurl && code == CURLE_WEIRD_SERVER_REPLY && !m_ignoreLength) {
        m_ignoreLength = true;
        if (Retry(0)) {
            return;
        }
    }
    if (IsBrokenTransfer(kind, code) && Retry(BackoffMs(m_startCount, NextJitter()))) {
        return;
    }
    Finish({-1, kind == 0 ? kHttpErrUser : kind, kind == 0 ? -1 : code, {}});
}

void CSizeProbe::Finish(SizeProbeResult result) {
    if (m_finished) {
        return;
    }
    m_finished = true;
    Stop();
    m_done(result);
}
