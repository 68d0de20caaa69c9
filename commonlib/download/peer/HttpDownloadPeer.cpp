#include "commonlib/download/peer/HttpDownloadPeer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cassert>
#include <ctime>
#include <optional>

#include "commonlib/download/DownloadClock.h"
#include "commonlib/download/DownloadEvents.h"
#include "commonlib/download/DownloadService.h"
#include "commonlib/download/SpeedCap.h"
#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/download/peer/DownloadTransfer.h"
#include "commonlib/download/peer/NVFileIO.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/NetworkTraps.h"
#include "commonlib/http/RequestClock.h"
#include "commonlib/http/RetryDelay.h"
#include "commonlib/logger/Log.h"
#include "commonlib/logger/SourceFailureLog.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "commonlib/util/UrlUtils.h"
#include "commonlib/util/UtcTime.h"

namespace {

// Fewer, larger body callbacks: each one is a write into the data file.
constexpr long kReceiveBufferBytes = 512 * 1024;
// curl's smallest receive buffer.
constexpr long kMinReceiveBufferBytes = 1024;

// Under a cap the body comes in pieces of at most a sixteenth of a second at the cap (1 KiB at
// the least), so the sources sharing it take turns often; without one, in the largest pieces.
long ReceiveBufferBytes(const CSpeedCap* cap) {
    if (!cap) {
        return kReceiveBufferBytes;
    }
    return static_cast<long>(std::clamp<int64_t>(cap->bytesPerSecond() / 16, kMinReceiveBufferBytes,
                                                 kReceiveBufferBytes));
}

}  // namespace

CHttpDownloadPeer::CHttpDownloadPeer(const std::u16string& url, const std::u16string& dataPath,
                                     const std::u16string& taskKey, const std::u16string&, int64_t,
                                     bool isAddressSource, const std::string& statsJson,
                                     int64_t fileSize)
    : CDownloadPeer(dataPath, taskKey),
      CHttpBase(DownloadScheduler(), NextDownloadWorkshop()),
      m_ownWorkshop(m_workshop),
      m_isAddressSource(isAddressSource),
      m_fileSize(fileSize) {
    m_url = url;
    m_timeout = kInactivityMs;
    if (!statsJson.empty()) {
        JsonTextToProtoValue(Utf8ToWide(statsJson), m_stats);
    }
}

CHttpDownloadPeer::~CHttpDownloadPeer() {
    CHttpBase::Stop();
}

bool CHttpDownloadPeer::IsValidatorText(const std::u16string& text) {
    // It goes back to servers in a header line.
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x20 && c <= 0x7e; });
}

std::u16string CHttpDownloadPeer::ValidatorOf(const ProtoValue& headers) {
    const std::u16string etag = ResponseHeader(headers, u"ETag");
    // A weak tag says the content is equivalent, not byte for byte the same: no use for ranges.
    if (!etag.empty() && etag.rfind(u"W/", 0) != 0 && IsValidatorText(etag)) {
        return etag;
    }
    const std::u16string modified = ResponseHeader(headers, u"Last-Modified");
    return IsValidatorText(modified) ? modified : std::u16string();
}

std::u16string CHttpDownloadPeer::GetHost() const {
    return GetUrlHost(m_url);
}

std::u16string CHttpDownloadPeer::GetServerAddress() const {
    if (!m_isCdn && !m_redirected && !m_serverIp.empty()) {
        return m_serverIp;
    }
    return GetHost();
}

void CHttpDownloadPeer::SetConnectIp(const std::u16string& ip, uint32_t port) {
    m_serverIp = ip;
    CHttpBase::SetConnectIp(ip, port);
}

bool CHttpDownloadPeer::Start(const Range& run, const RunTerms& terms) {
    assert(IsOnMainThread());
    if (m_firstStartTick == 0) {
        m_firstStartTick = DownloadNow();
    }
    if (m_started) {
        return false;
    }
    m_terms = terms;
    BeginRun(run);
    m_contentLength = 0;
    CHttpMgr* scheduler = DownloadScheduler();
    if (!scheduler) {
        return false;
    }
    m_mgr = scheduler;
    m_workshop = m_ownWorkshop;
    scheduler->Add(this);
    return true;
}

bool CHttpDownloadPeer::Stop() {
    assert(IsOnMainThread());
    EnterState(PeerState::kStopped);
    m_contentLength = 0;
    return CHttpBase::Stop();
}

void CHttpDownloadPeer::EndRun(int32_t kind, int32_t code) {
    assert(IsOnMainThread());
    if (state() != PeerState::kRunning) {
        return;
    }
    m_contentLength = 0;
    CHttpBase::Stop();
    m_startCount = 0;
    EnterState(PeerState::kEnded);
    SendEvent(kEventRunEnded, kind, code, ProtoValue());
}

uint32_t CHttpDownloadPeer::RetryWaitMs() const {
    // A redirect's short wait is no back-off: the source goes on at its target.
    if (!m_delayed || m_started || m_redirectWait) {
        return 0;
    }
    const uint32_t waited = RequestNow() - m_delayTick;
    return waited >= m_delayMs ? 0 : m_delayMs - waited;
}

bool CHttpDownloadPeer::ShortenRun(int64_t newEnd) {
    assert(IsOnMainThread());
    if (!CanShortenTo(newEnd)) {
        return false;
    }
    auto* transfer = static_cast<CDownloadTransfer*>(GetCurlHttp());
    if (transfer && !transfer->EndRangeAt(newEnd)) {
        return false;
    }
    CDownloadPeer::ShortenRun(newEnd);
    if (MissingBytes() == 0) {
        // Every byte left is written: a stalled stream need not be waited for.
        EndRun(kHttpErrOk, 0);
    }
    return true;
}

HttpError CHttpDownloadPeer::Start() {
    assert(IsOnMainThread());
    if (m_started) {
        return {};
    }
    if (!m_block) {
        LOG(LOG_INFO, u"CHttpDownloadFile::Start() url:%s BLOCK==NULL", m_url);
        return {kHttpErrUser, -1};
    }
    auto* transfer = new CDownloadTransfer(m_ownWorkshop, DownloadScheduler());
    m_curlHttp = transfer;
    transfer->SetNotifyProgress(true);
    transfer->SetSpeedCap(m_speedCap);
    const int64_t start = position();
    auto* writer = new CNVDownloadFileIO();
    if (!writer->Open(m_dataPath, start)) {
        HttpError error{writer->GetLastErrorKind(), writer->GetLastErrorCode()};
        delete writer;
        return error;
    }
    writer->SetLimit(MissingBytes());
    writer->SetHashCheck(m_hashCheck, Identity());
    transfer->SetOutStream(writer);
    LOG(LOG_INFO, u"CHttpDownloadFile::Start() url:%s", m_url);
    if (MissingBytes() <= 0) {
        LOG(LOG_INFO, u"文件大小等于预计大小，下载已完成 %s pos:%lld", m_dataPath, start);
        return {kHttpErrUser, kHttpCodeNothingToDo};
    }
    m_requestStart = start;
    m_requestEnd = m_runEnd;
    const bool ranged = !(start == 0 && m_runEnd == 0);
    transfer->SetResuming(ranged);
    m_headers.clear();
    if (ranged) {
        transfer->ExpectRange(start, m_runEnd, m_fileSize, m_terms.soleSource);
        if (!m_terms.validator.empty()) {
            AddHeader("If-Range: " + WideToUtf8(m_terms.validator));
        }
    }
    SetRange(static_cast<uint64_t>(start), static_cast<uint64_t>(m_runEnd));
    const HttpError result = CHttpBase::Start();
    if (result.code == 0) {
        NoteRequestSent();
    }
    return result;
}

bool CHttpDownloadPeer::Prepare() {
    if (!CHttpBase::Prepare()) {
        return false;
    }
    CURL* easy = m_curlHttp->GetEasy();
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, ReceiveBufferBytes(m_speedCap.get()));
    return true;
}

void CHttpDownloadPeer::SendEvent(int32_t type, int32_t a, int32_t b, ProtoValue event) {
    event[u"peer"] = Identity();
    event[u"full_name"] = m_dataPath;
    DownloadEvents::Post(type, a, b, std::move(event));
}

bool CHttpDownloadPeer::AcceptAnswer(int32_t status, const ProtoValue& headers) {
    CCurlHttp* transfer = GetCurlHttp();
    const bool wholeFile = status == 200 && transfer && transfer->IsResuming();
    ProtoValue answered;
    answered[u"validator"] = ValidatorOf(headers);
    answered[u"no_ranges"] = int64_t{wholeFile ? 1 : 0};
    SendEvent(kEventAnswered, 0, 0, std::move(answered));

    const std::u16string contentRange = ResponseHeader(headers, u"Content-Range");
    int64_t first = 0, last = 0, total = -1;
    if (status == 206) {
        if (!CDownloadTransfer::ParseContentRange(WideToUtf8(contentRange), first, last, total)) {
            total = -1;
        }
    } else if (status == 200 && !ResponseHeader(headers, u"Content-Length").empty()) {
        total = WideToInt64(ResponseHeader(headers, u"Content-Length"));
    }
    if (total >= 0 && m_fileSize > 0 && total != m_fileSize) {
        LOG(LOG_ERROR, u"文件大小已变更 预期值:%lld 实际值:%lld url:%s ip:%s", m_fileSize, total,
            m_url, m_serverIp);
        Done(kHttpErrUser, kSizeChanged);
        return false;
    }
    if (wholeFile) {
        if (!m_terms.soleSource) {
            LOG(LOG_INFO, u"不支持断点续传 url:%s", m_url);
            Done(kHttpErrHttp, kRangeIgnored);
            return false;
        }
        LOG(LOG_INFO, u"不支持断点续传，从文件开头读取 url:%s skip:%lld", m_url, m_requestStart);
    }
    if (status == 206 && !contentRange.empty() &&
        !CDownloadTransfer::ContentRangeMatches(WideToUtf8(contentRange), m_requestStart,
                                                m_fileSize)) {
        // Another part or another file: the worker refused its body already.
        LOG(LOG_ERROR, u"Content-Range不符 %s url:%s ip:%s", contentRange, m_url, m_serverIp);
        Done(kHttpErrUser, kLengthMismatch);
        return false;
    }
    const int64_t value = WideToInt64(ResponseHeader(headers, u"Content-Length"));
    if (value > 0) {
        m_contentLength = value;
        // The body is what the Content-Range names, which may end before the run; a whole
        // file is the file.
        int64_t expected = m_requestEnd - m_requestStart + 1;
        if (wholeFile) {
            expected = m_fileSize;
        } else if (status == 206 && total != 0 && last >= first && !contentRange.empty()) {
            expected = last - first + 1;
        }
        if (expected != 0 && expected != value) {
            LOG(LOG_ERROR, u"长度不一致 预期值:%lld 实际值:%lld url:%s ip:%s", expected, value,
                m_url, m_serverIp);
            Done(kHttpErrUser, kLengthMismatch);
            return false;
        }
    }
    return true;
}

void CHttpDownloadPeer::OnHeader(int32_t status, const ProtoValue& headers) {
    assert(IsOnMainThread());
    CCurlHttp* transfer = GetCurlHttp();
    const std::u16string address = transfer ? Utf8ToWide(transfer->GetPrimaryIp()) : u"";
    if (!address.empty() && m_serverIp.empty()) {
        m_serverIp = address;
        ProtoValue event;
        event[u"server_ip"] = address;
        SendEvent(kEventResolved, 0, 0, std::move(event));
    }
    if (status < 300 || status > 399) {
        m_startTick = RequestNow();
        m_result[u"http"][u"code"] = static_cast<int64_t>(status);
        NoteAnswered();
        if (status == 200 && IsSignInPage(headers)) {
            // Nothing of it is the file: the run ends before a byte is read.
            LOG(LOG_ERROR, u"a sign-in page of this network answered: %s (url:%s)",
                GetUrlHost(m_url), m_url);
            Done(kHttpErrUser, kSignInPage);
            return;
        }
        if (status >= 200 && status < 300 && m_block) {
            AcceptAnswer(status, headers);
        }
        return;
    }
    if (RefuseInsecureRedirect(headers)) {
        Done(kHttpErrUser, kHttpCodeInsecureRedirect);
        return;
    }
    const std::u16string location = ResponseHeader(headers, u"Location");
    LOG(LOG_INFO, u"重定向中...  url:%s", m_url);
    ProtoValue event;
    event[u"log_name"] = GetServerAddress();
    event[u"location"] = location;
    SendEvent(kEventRedirected, 0, 0, std::move(event));
    m_redirectUrl = location;
    m_connectTo.clear();
    m_serverIp.clear();
    m_redirected = true;
    if (m_isAddressSource) {
        m_isAddressSource = false;
        Done(kHttpErrUser, kAddressRedirected);
        return;
    }
    m_url = m_redirectUrl;
    m_redirectUrl.clear();
}

bool CHttpDownloadPeer::IsSignInPage(const ProtoValue& headers) const {
    // A server that labels the file itself as HTML still sends the file's length.
    const std::u16string length = ResponseHeader(headers, u"Content-Length");
    return LooksLikeSignInPage(WideToUtf8(ResponseHeader(headers, u"Content-Type")), "") &&
           (m_fileSize <= 0 || length != FormatWide(u"%lld", m_fileSize));
}

void CHttpDownloadPeer::OnProxyBypassed(const std::string& proxy, const std::string& cause) {
    ProtoValue event;
    event[u"proxy"] = Utf8ToWide(proxy);
    event[u"cause"] = Utf8ToWide(cause);
    SendEvent(kEventProxyFailed, 0, 0, std::move(event));
}

void CHttpDownloadPeer::ReportCdnFailure() const {
    ProtoValue stats = m_stats;
    stats[u"opt_result"] = static_cast<int64_t>(4);
    stats[u"stats_rel"][u"msg"] = FormatWide(u"url:%s;\n", m_url);
    SourceFailureLog::Instance().ReportSourceFailure(stats, WideToUtf8(GetUrlHost(m_url)));
}

void CHttpDownloadPeer::OnProgress(uint64_t bytes) {
    m_startTick = RequestNow();
    if (AddWritten(bytes)) {
        // A new block has its own attempts, as a block fetched by a request of its own would:
        // the one in flight that reached it does not count against it.
        m_startCount = 0;
        SendEvent(kEventBlockClosed, 0, 0, ProtoValue());
    }
}

void CHttpDownloadPeer::Done(int32_t kind, int32_t code) {
    assert(IsOnMainThread());
    CCurlHttp* transfer = GetCurlHttp();
    const std::u16string address = transfer ? Utf8ToWide(transfer->GetPrimaryIp()) : u"";
    LOG(LOG_INFO, u"CHttpDownloadFile::Done() begin type:%d code:%d  url:%s ip:%s", kind, code,
        m_url, address);
    m_contentLength = 0;
    // An error answer (its body refused, or none) ends the transfer; a busy server's ends the
    // attempt as that answer, whatever curl made of it.
    const int32_t status = static_cast<int32_t>(MetaInteger(m_result.get(u"http").get(u"code")));
    std::optional<uint32_t> busyDelay;
    if (IsBusyStatus(status) && kind != kHttpErrUser && kind != kHttpErrSys) {
        busyDelay = BusyRetryDelayMs();
        LOG(LOG_INFO, u"服务器繁忙 %d url:%s retry_after_ms:%d", status, m_url,
            static_cast<int32_t>(*busyDelay));
        kind = kHttpErrHttp;
        code = status;
    }
    CHttpBase::Stop();
    if (kind == kHttpErrCurl && code == CURLE_PEER_FAILED_VERIFICATION && transfer &&
        CertificateDatesRefused(transfer->TlsVerifyResult())) {
        LOG(LOG_ERROR,
            u"the system clock looks wrong: the certificate of %s is outside its dates at %s",
            GetUrlHost(m_url), FormatUtcTime(static_cast<int64_t>(std::time(nullptr))));
    }
    if (kind == kHttpErrCurl) {
        m_result[u"curl"][u"code"] = static_cast<int64_t>(code);
        const HttpError ruling = GetError();
        kind = ruling.kind;
        code = ruling.code;
    }
    m_result = ProtoValue();
    if (kind == kHttpErrCurl && m_block && MissingBytes() == 0) {
        // Every byte of the block is written (a longer body was cut at its end): whole.
        kind = kHttpErrOk;
        code = 0;
    }
    if (kind == kHttpErrOk && MissingBytes() > 0) {
        LOG(LOG_ERROR, u"响应提前结束 缺少:%lld url:%s ip:%s", MissingBytes(), m_url, address);
        kind = kHttpErrCurl;
        code = kEndedShort;
    }
    const bool redirected = kind == kHttpErrUser && code == kAddressRedirected;
    const bool retryable = busyDelay || redirected || IsBrokenTransfer(kind, code);
    if (retryable && m_startCount <= m_retryCount && state() == PeerState::kRunning) {
        LOG(LOG_INFO, u"CHttpDownloadFile::Done() 重试.... type:%d code:%d  url:%s ip:%s", kind,
            code, m_url, address);
        ProtoValue event;
        event[u"et"] = static_cast<int64_t>(kind);
        event[u"ec"] = static_cast<int64_t>(code);
        event[u"times"] = static_cast<int64_t>(m_startCount);
        SendEvent(kEventRetry, 0, 0, std::move(event));
        if (redirected) {
            m_url = m_redirectUrl;
            m_redirectUrl.clear();
        }
        m_redirectWait = redirected;
        // A redirect is no failure; a busy server says how long it needs, if it says.
        const uint32_t delay = redirected  ? kDelayMs
                               : busyDelay ? *busyDelay
                                           : BackoffMs(m_startCount, NextJitter());
        RetryLater(DownloadScheduler(), delay);
        return;
    }
    if (kind != 0) {
        LOG(LOG_INFO, u"CHttpDownloadFile::Done() type:%d code:%d  url:%s ip:%s", kind, code, m_url,
            address);
        if (m_isCdn) {
            ReportCdnFailure();
        }
    }
    // Still busy: the task takes the run back when the event arrives.
    EndRun(kind, code);
}
