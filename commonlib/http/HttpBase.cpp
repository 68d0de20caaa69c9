#include "commonlib/http/HttpBase.h"

#include <curl/curl.h>

#include <cassert>
#include <ctime>
#include <optional>
#include <utility>

#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/EngineClock.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/HttpSecurity.h"
#include "commonlib/http/ProxyFailure.h"
#include "commonlib/http/ProxyLogins.h"
#include "commonlib/http/ProxyRoutes.h"
#include "commonlib/http/ProxyUrl.h"
#include "commonlib/http/RetryDelay.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/UrlUtils.h"

// The table is indexed by the kind, so its order must follow HttpErrorKind: 3 gives "user". The
// names also serve as keys of the result record, where GetError looks up "sys", "user", "http" and
// "curl".
const char16_t* HttpErrorKindName(int32_t kind) {
    static const char16_t* const kNames[] = {u"ok",   u"sys",  u"crt",    u"user",
                                             u"http", u"curl", u"webkit", u"dp"};
    if (kind < 0 || kind >= static_cast<int32_t>(std::size(kNames))) {
        return u"";
    }
    return kNames[kind];
}

CHttpBase::CHttpBase(CHttpMgr* mgr, CCurlWorkshop* workshop) : m_mgr(mgr), m_workshop(workshop) {}

// By now the derived part is gone, so only the base's Stop can run. It asserts the main thread, so
// a request must be destroyed there.
CHttpBase::~CHttpBase() {
    CHttpBase::Stop();
}

std::u16string CHttpBase::GetUrl() {
    return m_url;
}

std::u16string CHttpBase::GetFullUrl() {
    std::u16string url = GetUrl();
    if (!m_query.empty()) {
        if (url.find(u'?') == std::u16string::npos) {
            url += u'?';
        }
        // An empty URL has just received its "?", so back() has a character to read. With the
        // query "a=1", "/p" becomes "/p?a=1" and "/p?x=2" becomes "/p?x=2&a=1".
        if (url.back() != u'?' && url.back() != u'&') {
            url += u'&';
        }
        url += m_query;
    }
    return url;
}

void CHttpBase::SetConnectIp(const std::u16string& ip, uint32_t port) {
    assert(IsOnMainThread());
    m_connectTo.clear();
    if (ip.empty()) {
        return;
    }
    LOG(LOG_INFO, u"设置ip%s--%s:%u", GetUrl(), ip, port);
    m_connectTo.push_back(FormatNarrow("::%s:%u", WideToAnsi(ip), port));
}

bool CHttpBase::IsDelayOver() {
    const uint32_t now = RequestNow();
    // The first comparison keeps the unsigned subtraction from wrapping when now lies before the
    // tick. The wait must be exceeded: with tick 1000 and 500 ms, 1500 is too early and 1501 is
    // over.
    return now > m_delayTick && now - m_delayTick > m_delayMs;
}

CCurlHttp* CHttpBase::GetCurlHttp() const {
    return dynamic_cast<CCurlHttp*>(m_curlHttp.get());
}

std::string CHttpBase::GetRangeText() const {
    if (m_method == kPost) {
        return {};
    }
    if (m_rangeBegin == 0 && m_rangeEnd == 0) {
        return {};  // the whole resource
    }
    // An end of 0 means open: (100, 0) gives "100-" and (0, 99) gives "0-99". An end before the
    // begin gives no range, so the whole resource is asked for.
    if (m_rangeEnd == 0) {
        return FormatNarrow("%I64u-", m_rangeBegin);
    }
    // The end is inclusive: (100, 100) is the one byte at 100, which a download's last block
    // or a retry before its last byte asks for.
    if (m_rangeEnd >= m_rangeBegin) {
        return FormatNarrow("%I64u-%I64u", m_rangeBegin, m_rangeEnd);
    }
    return {};
}

bool CHttpBase::Prepare() {
    CCurlHttp* http = GetCurlHttp();
    if (!http) {
        return false;
    }
    CURL* easy = http->GetEasy();
    if (easy) {
        curl_easy_reset(easy);
    } else {
        easy = curl_easy_init();
        if (!easy) {
            return false;
        }
        http->SetEasy(easy);
    }
    http->ResetAttempt();
    m_answeredUrl = GetFullUrl();

    const std::string url = WideToAnsi(GetFullUrl());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CCurlBase::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<CCurlBase*>(http));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CCurlBase::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<CCurlBase*>(http));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CCurlBase::ReadCallback);
    curl_easy_setopt(easy, CURLOPT_READDATA, static_cast<CCurlBase*>(http));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, m_connectTo.empty() ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_connectTimeout));
    if (!ApplyHttpSecurity(easy, url)) {
        return false;
    }
    ApplyProxyRoute(easy, m_route);

    if (m_method == kPost) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (http->HasInStream()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(m_postSize));
            http->SetUploadTotal(m_postSize);
        }
    } else {
        const std::string range = GetRangeText();
        if (!range.empty()) {
            curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
        }
    }
    if (!m_headers.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, http->BuildHeaderList(m_headers));
    }
    if (!m_connectTo.empty()) {
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, http->BuildConnectList(m_connectTo));
    }
    http->SetUnresolvable(m_connectTo.empty() && IsReservedInvalidHost(GetUrlHost(GetFullUrl())));
    if (!m_formFields.empty()) {
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, http->BuildForm(m_formFields));
    }
    return true;
}

bool CHttpBase::FindRoute() {
    m_route = ProxyRoutes().Find(WideToAnsi(GetFullUrl()));
    return m_route.has_value();
}

bool CHttpBase::TakeProxyOutcome(HttpError& outcome) {
    // Taken and cleared at once, so the note about the failed proxy serves just the one direct
    // attempt that follows it.
    const std::string bypassed = std::exchange(m_bypassedProxy, std::string());
    const CCurlHttp* transfer = GetCurlHttp();
    if (!transfer || !m_route || m_route->proxy.empty()) {
        if (!bypassed.empty() && outcome.code != 0) {
            LOG(LOG_ERROR, u"direct failed too (et:%d ec:%d) after %s url:%s", outcome.kind,
                outcome.code, bypassed, GetUrl());
        }
        return false;
    }
    const ProxyAttempt attempt{outcome.code, transfer->ProxyConnectCode(), transfer->GetHttpCode(),
                               transfer->WasConnected()};
    const ProxyFailure failure = ClassifyProxyFailure(attempt);
    if (failure == ProxyFailure::kNone) {
        return false;
    }
    const std::string proxy = ProxyAuthority(m_route->proxy);
    // A login counts as given when the proxy's URL carries it or the store holds one for this
    // proxy; the cause text depends on that.
    const bool loginInUrl = ProxyHasLogin(m_route->proxy);
    const std::string cause =
        ProxyFailureCause(failure, attempt, loginInUrl || ProxyLogins().Find(proxy).has_value());
    if (failure == ProxyFailure::kLogin) {
        LOG(LOG_ERROR, u"proxy %s: %s url:%s", proxy, cause, GetUrl());
        if (!loginInUrl) {
            // Whoever can ask the person for a login hears of it (CProxyLogins::TakeAsked).
            ProxyLogins().NoteAsked(proxy);
        }
        // False with a changed outcome: the request is told, but hears (3, 3007) instead of curl's
        // code, and no direct attempt follows.
        outcome = {kHttpErrUser, kHttpCodeProxyLogin};
        return false;
    }
    CHttpMgr* scheduler = m_mgr;
    if (!scheduler) {
        return false;
    }
    LOG(LOG_ERROR, u"proxy %s failed (%s): trying direct url:%s", proxy, cause, GetUrl());
    ProxyRoutes().GoDirect(WideToAnsi(GetFullUrl()));
    m_bypassedProxy = "proxy " + proxy + " (" + cause + ")";
    OnProxyBypassed(proxy, cause);
    // Not Stop, which would also unbind m_mgr. Start had counted this attempt, so the count is
    // taken back: 1 becomes 0 and the direct attempt is number 1 again, leaving the retry limit
    // untouched.
    StopTransfer();
    --m_startCount;
    scheduler->Remove(this);
    scheduler->Add(this);
    return true;
}

HttpError CHttpBase::Start() {
    assert(IsOnMainThread());
    if (m_started) {
        return {kHttpErrUser, kHttpCodeStartedTwice};
    }
    ++m_startCount;
    // Set before anything can fail, so after a failed start it stays set until Stop or
    // StopTransfer clears it.
    m_started = true;
    if (m_curlHttp && !Prepare()) {
        // Never hand over a transfer whose options (among them the safety ones) are not set.
        LOG(LOG_ERROR, u"CHttpBase::Start() prepare failed url:%s", GetUrl());
        return {kHttpErrUser, kHttpCodeStartedTwice};
    }
    if (m_curlHttp && m_workshop && !m_workshop->Add(m_curlHttp)) {
        LOG(LOG_ERROR, u"CHttpBase::Start() workshop refused url:%s", GetUrl());
        return {kHttpErrUser, kHttpCodeStartedTwice};
    }
    return {};
}

void CHttpBase::StopTransfer() {
    if (m_curlHttp) {
        // First, so the worker's callbacks stop before anything else happens.
        m_curlHttp->Invalidate();
    }
    // Only a started transfer can be with the workshop. A second call finds the flag false and no
    // transfer and does nothing, so Stop may follow StopTransfer.
    if (m_started) {
        m_started = false;
        if (m_curlHttp && m_workshop) {
            m_workshop->Remove(m_curlHttp);
        }
        m_startTick = 0;
    }
    // The streams are closed by the worker once the transfer is out of curl (or by the
    // transfer's destructor): closing them here could race a callback already past its
    // valid check.
    m_curlHttp.reset();
}

bool CHttpBase::Stop() {
    assert(IsOnMainThread());
    StopTransfer();
    if (m_mgr && m_mgr->Remove(this)) {
        m_mgr = nullptr;
    }
    return true;
}

uint32_t CHttpBase::BusyRetryDelayMs() const {
    const CCurlHttp* transfer = GetCurlHttp();
    const std::u16string retryAfter =
        transfer ? ResponseHeader(transfer->ResponseHeaders(), u"Retry-After") : u"";
    const std::optional<uint32_t> asked =
        ParseRetryAfterMs(WideToUtf8(retryAfter), static_cast<int64_t>(std::time(nullptr)));
    // The optional is tested, not its number: a parsed wait of 0 still wins over the back-off.
    return asked ? *asked : BackoffMs(m_startCount, NextJitter());
}

bool CHttpBase::RetryLater(CHttpMgr* scheduler, uint32_t delayMs) {
    assert(IsOnMainThread());
    m_delayMs = delayMs;
    m_delayed = delayMs != 0;
    m_delayTick = RequestNow();
    if (!scheduler) {
        return false;
    }
    m_mgr = scheduler;
    scheduler->Add(this);
    return true;
}

void CHttpBase::OnStarted() {
    m_startTick = RequestNow();
}

void CHttpBase::OnRemoved() {}

void CHttpBase::OnHeader(int32_t status, const ProtoValue& /*headers*/) {
    assert(IsOnMainThread());
    if (status >= 300 && status <= 399) {
        m_redirected = true;
        if (!m_connectTo.empty()) {
            m_connectTo.clear();
            LOG(LOG_INFO, u"取消指定ip");
        }
    }
}

void CHttpBase::OnProgress(uint64_t /*bytes*/) {}

bool CHttpBase::RefuseInsecureRedirect(const ProtoValue& headers) {
    const std::u16string location = ResponseHeader(headers, u"Location");
    if (RedirectLeavesHttps(m_answeredUrl, location)) {
        LOG(LOG_ERROR, u"redirect from %s to %s refused: a request on https stays on https",
            m_answeredUrl, location);
        return true;
    }
    m_answeredUrl = RedirectTarget(m_answeredUrl, location);
    return false;
}

HttpError CHttpBase::GetError() const {
    auto code = [this](const char16_t* kind) {
        return static_cast<int32_t>(m_result.get(kind).get(u"code").integer());
    };
    if (int32_t c = code(u"sys")) {
        return {kHttpErrSys, c};
    }
    if (int32_t c = code(u"user")) {
        return {kHttpErrUser, c};
    }
    // An absent code reads as 0, which the range test would take for an error, so the entry's
    // presence is checked first. Status 404 with curl 0 gives (4, 404); status 200 with curl 28
    // falls through to (5, 28).
    if (m_result.has(u"http")) {
        int32_t c = code(u"http");
        if (c < 100 || c >= 400) {
            return {kHttpErrHttp, c};
        }
    }
    if (int32_t c = code(u"curl")) {
        return {kHttpErrCurl, c};
    }
    return {};
}
