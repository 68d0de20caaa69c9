#include "commonlib/http/HttpCommand.h"

#include <algorithm>
#include <cassert>
#include <ctime>
#include <random>

#include <curl/curl.h>

#include "commonlib/core/BufferStream.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/DNSThread.h"
#include "commonlib/http/EngineClock.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/NetworkTraps.h"
#include "commonlib/logger/ErrorReport.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/UrlUtils.h"
#include "commonlib/util/UtcTime.h"

namespace {

constexpr size_t kMaxPickedAddresses = 3;
// Shorter entries cannot be URLs ("a", "x;") and are left out.
constexpr size_t kMinUrlLength = 3;
// Shorter entries cannot be dotted addresses.
constexpr size_t kMinAddressLength = 8;

// Up to kMaxPickedAddresses entries of the list, each chosen uniformly among those left.
void PickAddresses(const std::u16string& list, std::vector<std::u16string>& out) {
    std::vector<std::u16string> candidates;
    SplitWide(list, candidates, u";", true);
    std::mt19937 random(static_cast<uint32_t>(std::time(nullptr)));
    for (size_t n = 0; n < kMaxPickedAddresses && !candidates.empty(); ++n) {
        const size_t index = random() % candidates.size();
        out.push_back(candidates[index]);
        // Removing the entry keeps its position from being drawn twice. A list of two yields both
        // in random order, a list of ten yields three.
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

}  // namespace

CHttpCommand::CHttpCommand() : CHttpBase(GetApiHttpMgr(), GetApiWorkshop()) {
    m_timeout = kCommandTimeoutMs;
}

CHttpCommand::~CHttpCommand() {
    // Deleted first, which ends a running resolution. A result already posted is dropped, because
    // Stop then takes the command off the manager's list.
    delete m_dnsThread;
    m_dnsThread = nullptr;
    Stop();
}

bool CHttpCommand::Get(const std::u16string& url, Callback callback, void* userData,
                       bool reportFailures, const std::u16string& backupUrls,
                       const std::u16string& addresses) {
    assert(IsOnMainThread());
    // Refused before the lists change, so a running request keeps its candidates.
    if (m_started) {
        return false;
    }
    if (!backupUrls.empty()) {
        std::vector<std::u16string> backups;
        SplitWide(backupUrls, backups, u";", true);
        m_urls.insert(m_urls.end(), backups.begin(), backups.end());
    }
    if (!url.empty()) {
        // Submit puts url in front, so a copy among the backups would be tried a second time. With
        // url A and backups "A;B;x" only B stays here, and Submit makes it A, B.
        std::erase_if(m_urls, [&url](const std::u16string& entry) {
            return entry == url || entry.size() < kMinUrlLength;
        });
    }
    if (!addresses.empty()) {
        PickAddresses(addresses, m_ips);
    }
    return Submit(url, kGet, callback, userData, reportFailures);
}

bool CHttpCommand::Post(const std::string& body, const std::u16string& url, Callback callback) {
    assert(IsOnMainThread());
    if (m_started) {
        return false;
    }
    // Kept as a copy, so that each restart can send it again. Prepare announces m_postSize to
    // curl, so the size must change together with the body.
    m_body = body;
    m_postSize = body.size();
    return Submit(url, kPost, callback, nullptr, false);
}

bool CHttpCommand::Submit(const std::u16string& url, int32_t method, Callback callback,
                          void* userData, bool reportFailures) {
    assert(IsOnMainThread());
    if (m_started) {
        return false;
    }
    if (url.size() >= kMinUrlLength) {
        m_urls.insert(m_urls.begin(), url);
    }
    if (m_urls.empty()) {
        return false;
    }
    m_signInPageHost.clear();
    m_clockLooksWrong = false;
    CHttpMgr* mgr = GetApiHttpMgr();
    if (!mgr) {
        LOG(LOG_ERROR, u"CHttpCommand::Submit() no API engine url:%s", m_urls.front());
        return false;
    }
    m_method = method;
    m_callback = callback;
    m_userData = userData;
    m_reportFailures = reportFailures;
    SortHttpsFirst(m_urls);
    m_url = GetUrl();
    m_dnsRetried = false;
    m_ipRetrying = false;
    if (IsIpText(GetUrlHost(m_url))) {
        m_url.clear();
    }
    m_result = ProtoValue();
    m_workshop = GetApiWorkshop();
    mgr->Add(this);
    return true;
}

std::u16string CHttpCommand::GetUrl() {
    if (!m_urls.empty()) {
        return m_urls.front();
    }
    // The URLs are used up but addresses remain: the first URL is requested again, and Prepare
    // pins it to the front address. With both lists empty there is nothing to request.
    if (!m_ips.empty()) {
        return m_url;
    }
    return {};
}

bool CHttpCommand::Prepare() {
    if (m_urls.empty() && !m_url.empty() && !m_ips.empty()) {
        LOG(LOG_INFO, u"CHttpCommand setip %s %s", m_url, m_ips.front());
        SetConnectIp(m_ips.front(), static_cast<uint32_t>(GetUrlPort(m_url)));
    }
    m_redirectRefused = false;
    return CHttpBase::Prepare();
}

HttpError CHttpCommand::Start() {
    // A running command reports success and keeps its transfer, where the base would answer (3,
    // -1).
    if (m_started) {
        return {};
    }
    if (m_curlHttp) {
        // Its streams are closed by its destructor, once the worker has let it go too.
        m_curlHttp->Invalidate();
        m_curlHttp.reset();
    }
    // The record is of this attempt alone: an earlier one's sink error must not rule it.
    m_result = ProtoValue();
    auto* http = new CCurlHttp(m_workshop, m_mgr);
    m_curlHttp = http;
    auto* sink = new OBufferStream();
    // A longer answer makes the sink fail with kOverLimit, which CheckBody turns into a refused
    // body.
    sink->SetLimit(m_bodyLimit);
    http->SetOutStream(sink);
    // A new stream for each attempt, so a retry sends the body from its first byte.
    if (m_method == kPost && !m_body.empty()) {
        http->SetInStream(
            new IBufferStream(m_body.data(), static_cast<uint32_t>(m_body.size()), true));
    }
    return CHttpBase::Start();
}

void CHttpCommand::OnHeader(int32_t status, const ProtoValue& headers) {
    assert(IsOnMainThread());
    const bool redirect = status >= 300 && status <= 399;
    if (redirect && RefuseInsecureRedirect(headers)) {
        m_redirectRefused = true;  // the attempt ends refused, whether curl follows or not
    } else if (redirect && !m_connectTo.empty() && headers.has(u"Location")) {
        // Not followed (the pin would go along): the next attempt goes there without it.
        m_pinnedRedirect = headers.get(u"Location").string();
    }
    CHttpBase::OnHeader(status, headers);
    m_startTick = RequestNow();
    m_result[u"http"][u"code"] = status;
}

// Queues the command for another attempt after m_delayMs. Callers run Stop first, which may have
// cleared m_mgr, so the scheduler is fetched anew.
void CHttpCommand::Restart() {
    m_delayed = true;
    m_delayTick = RequestNow();
    if (CHttpMgr* mgr = GetApiHttpMgr()) {
        mgr->Add(this);
    }
}

void CHttpCommand::Done(int32_t kind, int32_t code) {
    assert(IsOnMainThread());
    if (!m_curlHttp) {
        LOG(LOG_ERROR, u"m_curlHttp is Null et:%d ec:%d", kind, code);
        return;
    }
    Attempt attempt;
    attempt.url = GetUrl();
    if (CCurlHttp* http = GetCurlHttp()) {
        attempt.ip = AnsiToWide(http->GetPrimaryIp());
    }
    if (kind == kHttpErrCurl) {
        // The worker is done with the transfer: its sink is complete and no longer written.
        auto* sink = static_cast<OBufferStream*>(GetCurlHttp()->GetOutStream());
        m_result[u"curl"][u"code"] = code;
        const char16_t* sinkKind = sink ? HttpErrorKindName(sink->GetLastErrorKind()) : u"";
        if (sink && sink->GetLastErrorCode() != 0 && *sinkKind) {
            m_result[sinkKind][u"code"] = sink->GetLastErrorCode();
        }
        const HttpError error = GetError();
        kind = error.kind;
        code = error.code;
        if (kind == kHttpErrCurl && code == 51) {
            LOG(LOG_INFO, u"ssl 验证失败:%s", attempt.url);
        }
        attempt.body = sink ? sink->ToString() : std::string();
        attempt.contentType =
            WideToUtf8(ResponseHeader(GetCurlHttp()->ResponseHeaders(), u"Content-Type"));
    } else {
        // A time-out: the transfer still runs. Stopped first, so its end cannot come back as a
        // second Done and its sink is never read while the worker appends to it.
        StopTransfer();
    }
    attempt.kind = kind;
    attempt.code = code;
    NoteCertificateDates(attempt);
    attempt.failed = IsBrokenTransfer(kind, code);
    const int32_t limit = (m_urls.size() >= 2 || !m_ips.empty()) ? 1 : m_retryCount;
    attempt.retrySameUrl = attempt.failed && m_startCount <= limit;
    attempt.switchOver =
        (attempt.failed && m_startCount > limit) || (kind == kHttpErrHttp && code != 0);
    RefuseRedirect(attempt);
    CheckBody(attempt);

    // The fall-back order: a pinned redirect, the same URL, the backup URLs, the known
    // addresses, the own name resolution; the first step that takes the attempt over ends it.
    if (FollowPinnedRedirect(attempt) || RetrySameUrl(attempt) || SwitchToBackupUrl(attempt) ||
        SwitchToNextAddress(attempt) || ResolveHost(attempt)) {
        return;
    }
    Finish(attempt);
}

void CHttpCommand::NoteCertificateDates(const Attempt& attempt) {
    const CCurlHttp* transfer = GetCurlHttp();
    // After a time-out there is no transfer left to ask. Once set, the flag lasts until the next
    // Submit, even if a backup URL answers.
    if (!transfer || attempt.kind != kHttpErrCurl ||
        attempt.code != CURLE_PEER_FAILED_VERIFICATION ||
        !CertificateDatesRefused(transfer->TlsVerifyResult())) {
        return;
    }
    m_clockLooksWrong = true;
    LOG(LOG_ERROR,
        u"the system clock looks wrong: the certificate of %s is outside its dates at %s "
        u"(url:%s)",
        GetUrlHost(attempt.url), FormatUtcTime(static_cast<int64_t>(std::time(nullptr))),
        attempt.url);
}

void CHttpCommand::RefuseRedirect(Attempt& attempt) {
    if (!m_redirectRefused) {
        return;
    }
    attempt.kind = kHttpErrUser;
    attempt.code = kHttpCodeInsecureRedirect;
    attempt.failed = false;
    attempt.retrySameUrl = false;
    // The same URL would only redirect the same way; the other URLs and addresses may not.
    attempt.switchOver = true;
    m_pinnedRedirect.clear();
}

void CHttpCommand::CheckBody(Attempt& attempt) {
    std::string reason;
    // A body over the limit is incomplete, so m_bodyCheck does not see it. The check runs only on
    // a successful answer and accepts it by returning an empty reason.
    if (attempt.kind == kHttpErrUser && attempt.code == OBufferStream::kOverLimit) {
        reason = FormatNarrow("longer than %d bytes", m_bodyLimit);
    } else if (m_bodyCheck && attempt.kind == kHttpErrOk && attempt.code == 0) {
        reason = m_bodyCheck(attempt.body);
    }
    if (reason.empty()) {
        return;
    }
    LOG(LOG_ERROR, u"CHttpCommand::Done() 应答被拒绝: %s url:%s ip:%s", reason, attempt.url,
        attempt.ip);
    attempt.kind = kHttpErrUser;
    attempt.code = kHttpCodeBodyRefused;
    if (LooksLikeSignInPage(attempt.contentType, attempt.body)) {
        const std::u16string host = GetUrlHost(attempt.url);
        LOG(LOG_ERROR, u"a sign-in page of this network answered: %s (url:%s)", host, attempt.url);
        attempt.code = kHttpCodeSignInPage;
        // The first host stays on record when later attempts meet a sign-in page too.
        if (m_signInPageHost.empty()) {
            m_signInPageHost = host;
        }
    }
    // Only after the sign-in test, which reads it. The callback thus never gets a refused body.
    attempt.body.clear();
    // The same server would only answer the same again.
    attempt.switchOver = true;
}

bool CHttpCommand::FollowPinnedRedirect(const Attempt& attempt) {
    // GetError does not count a 302 as an error, so without this step the command would finish
    // with the redirect's own answer as its result.
    if (m_pinnedRedirect.empty()) {
        return false;
    }
    Stop();
    LOG(LOG_INFO, u"CHttpCommand::Done() 指定ip的请求重定向，不带ip继续:%s url:%s ip:%s",
        m_pinnedRedirect, attempt.url, attempt.ip);
    // In front, the target becomes GetUrl's answer and keeps Prepare from pinning. If it fails as
    // well, SwitchToNextAddress drops the address that sent the redirect and takes the next.
    m_urls.insert(m_urls.begin(), m_pinnedRedirect);
    m_pinnedRedirect.clear();
    m_result = ProtoValue();
    m_startCount = 0;
    Restart();
    return true;
}

bool CHttpCommand::RetrySameUrl(const Attempt& attempt) {
    if (!attempt.retrySameUrl) {
        return false;
    }
    Stop();
    if (m_reportFailures) {
        ErrorReport::Instance().Report(
            ErrorReport::kLevelRetry, kReportCode, attempt.kind, attempt.code,
            u"CHttpCommand::Done() 失败重试....url:%s ip:%s", attempt.url, attempt.ip);
    }
    LOG(LOG_ERROR, u"CHttpCommand::Done() 重试.... type:%d code:%d  url:%s ip:%s", attempt.kind,
        attempt.code, attempt.url, attempt.ip);
    // m_startCount is left as it is, unlike in the other steps; otherwise the limit in Done would
    // never be reached.
    Restart();
    return true;
}

bool CHttpCommand::SwitchToBackupUrl(const Attempt& attempt) {
    if (m_urls.size() < 2 || !attempt.switchOver) {
        return false;
    }
    Stop();
    m_startCount = 0;
    // The failed URL is gone for good. At least two entries were present, so front() below is
    // valid, and the zeroed count gives the next URL its own retry.
    m_urls.erase(m_urls.begin());
    LOG(LOG_INFO,
        u"CHttpCommand::Done() type:%d code:%d  url:%s ip:%s 连接失败，尝试使用备用地址:%s",
        attempt.kind, attempt.code, attempt.url, attempt.ip, m_urls.front());
    if (m_reportFailures) {
        ErrorReport::Instance().Report(
            ErrorReport::kLevelRetry, kReportCode, attempt.kind, attempt.code,
            u"CHttpCommand::Done() url:%s ip:%s 连接失败，尝试使用备用地址:%s", attempt.url,
            attempt.ip, m_urls.front());
    }
    Restart();
    return true;
}

bool CHttpCommand::SwitchToNextAddress(const Attempt& attempt) {
    // m_ipRetrying is false until the first switch, so the front address is not dropped untried.
    // With addresses 1 and 2, the first switch tries 1; its failure removes it here and leaves 2.
    if (m_ipRetrying && !m_ips.empty()) {
        m_ips.erase(m_ips.begin());  // the address just tried
    }
    if (m_url.empty() || m_ips.empty() || !attempt.switchOver) {
        return false;
    }
    Stop();
    m_startCount = 0;
    // With no URLs left, GetUrl and Prepare change over to m_url pinned to the front address.
    m_urls.clear();
    LOG(LOG_INFO, u"CHttpCommand::Done() 重试ip列表.... type:%d code:%d url:%s", attempt.kind,
        attempt.code, m_url);
    m_ipRetrying = true;
    Restart();
    return true;
}

bool CHttpCommand::ResolveHost(const Attempt& attempt) {
    // Own resolution happens once per Submit: m_dnsRetried stays set while the addresses it found
    // are tried.
    if (m_url.empty() || m_dnsRetried || !attempt.switchOver) {
        return false;
    }
    m_startCount = 0;
    LOG(LOG_INFO, u"CHttpCommand::Done() 开始重试DNS解析.... type:%d code:%d url:%s ", attempt.kind,
        attempt.code, m_url);
    m_dnsRetried = true;
    m_errorBeforeResolution = {attempt.kind, attempt.code};
    if (!m_dnsThread) {
        m_dnsThread = new CDNSThread();
    }
    // The transfer is gone (StopTransfer), but the command keeps its place and running slot
    // until the answer; with no start tick the time-out check leaves it alone. A resolution
    // that cannot start (a host name too short to ask for) ends the command instead of
    // leaving it waiting for an answer that never comes.
    StopTransfer();
    if (!m_dnsThread->ResolveForCommand(WideToUtf8(GetUrlHost(m_url)), this)) {
        return false;
    }
    // The thread is already running, but its result comes as a task on this same thread, so it
    // cannot overtake these lines.
    m_delayed = true;
    m_delayTick = RequestNow();
    m_startTick = 0;
    return true;
}

void CHttpCommand::Finish(const Attempt& attempt) {
    Stop();
    if (attempt.kind != kHttpErrOk) {
        LOG(LOG_ERROR, u"CHttpCommand::Done() 最终失败.... type:%d code:%d  url:%s ip:%s",
            attempt.kind, attempt.code, attempt.url, attempt.ip);
        if (m_reportFailures) {
            ErrorReport::Instance().Report(
                ErrorReport::kLevelFinal, kReportCode, attempt.kind, attempt.code,
                u"CHttpCommand::Done() 最终失败.... url:%s ip:%s", attempt.url, attempt.ip);
        }
    }
    // The body goes along on an HTTP error too, so the callback can read the text of a 404. After
    // a time-out it is empty.
    EndRequest(attempt.body, attempt.kind, attempt.code);
}

void CHttpCommand::EndRequest(const std::string& body, int32_t kind, int32_t code) {
    // Header lines and form fields go as well, so the next request has to add its own. The
    // callback comes last, so it can submit the command again without losing new entries to this
    // clean-up.
    m_urls.clear();
    m_ips.clear();
    m_headers.clear();
    m_formFields.clear();
    m_pinnedRedirect.clear();
    m_startCount = 0;
    if (m_callback) {
        RunOnMainThread(m_callback, m_userData, body, kind, code);
    }
}

void CHttpCommand::OnDNSResult(const std::u16string& domain, const std::u16string& addresses) {
    assert(IsOnMainThread());
    Stop();
    // What the last attempt ended with; a time-out leaves no trace in the result record.
    const HttpError error = m_errorBeforeResolution;
    m_urls.clear();
    m_ips.clear();
    if (m_url.empty()) {
        LOG(LOG_INFO, u"CHttpCommand::OnDNSResult() 状态不对，忽略 type:%d code:%d", error.kind,
            error.code);
        EndRequest(std::string(), error.kind, error.code);
        return;
    }
    std::vector<std::u16string> found;
    SplitWide(addresses, found, u";", true);
    for (const std::u16string& address : found) {
        if (address.size() >= kMinAddressLength) {
            m_ips.push_back(address);
        }
    }
    if (!domain.empty() && !m_ips.empty()) {
        LOG(LOG_INFO,
            u"CHttpCommand::Done() 重试DNS解析到的ip列表.... type:%d code:%d  url:%s ip_list:%s",
            error.kind, error.code, m_url, addresses);
        m_ipRetrying = true;
        m_result = ProtoValue();
        Restart();
        return;
    }
    LOG(LOG_INFO, u"CHttpCommand::OnDNSResult() 解析DNS失败 type:%d code:%d  url:%s", error.kind,
        error.code, m_url);
    EndRequest(std::string(), error.kind, error.code);
}
