#include "commonlib/download/peer/HttpDownloadPeer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cassert>
#include <ctime>
#include <optional>

#include "commonlib/download/DigestFollower.h"
#include "commonlib/download/DownloadEvents.h"
#include "commonlib/download/SpeedCap.h"
#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/download/peer/DownloadTransfer.h"
#include "commonlib/download/peer/NVFileIO.h"
#include "commonlib/http/EngineClock.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/NetworkTraps.h"
#include "commonlib/http/RetryDelay.h"
#include "commonlib/logger/Log.h"
#include "commonlib/logger/SourceFailureLog.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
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
    // A cap of 160000 bytes a second gives pieces of 10000 bytes; one of 8000 would give 500 and
    // is raised to 1024.
    return static_cast<long>(std::clamp<int64_t>(cap->bytesPerSecond() / 16, kMinReceiveBufferBytes,
                                                 kReceiveBufferBytes));
}

}  // namespace

CHttpDownloadPeer::CHttpDownloadPeer(Setup setup)
    : CDownloadPeer(std::move(setup.dataPath), std::move(setup.taskKey)),
      CHttpBase(setup.machinery->scheduler, setup.machinery->NextWorkshop()),
      m_machinery(setup.machinery),
      m_ownWorkshop(m_workshop),
      m_isCdn(setup.isCdn),
      m_isAddressSource(setup.isAddressSource),
      m_fileSize(setup.fileSize),
      m_stats(std::move(setup.stats)),
      m_speedCap(std::move(setup.speedCap)),
      m_follower(std::move(setup.follower)) {
    m_url = std::move(setup.url);
    m_timeout = kInactivityMs;
    SetBlockHashCheck(std::move(setup.blockCheck));
}

CHttpDownloadPeer::~CHttpDownloadPeer() {
    CHttpBase::Stop();
}

std::u16string CHttpDownloadPeer::GetHost() const {
    return GetUrlHost(m_url);
}

std::u16string CHttpDownloadPeer::GetServerAddress() const {
    // After a redirect m_serverIp may be filled again by OnHeader, but m_redirected stays set, so
    // the host name is given from then on.
    if (!m_isCdn && !m_redirected && !m_serverIp.empty()) {
        return m_serverIp;
    }
    return GetHost();
}

void CHttpDownloadPeer::SetConnectIp(const std::u16string& ip, uint32_t port) {
    assert(IsOnMainThread());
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
    CHttpMgr* scheduler = m_machinery->scheduler;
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
    // Once the state is stopped, EndRun returns at once and Done schedules no further attempt,
    // whatever still arrives for this request.
    EnterState(PeerState::kStopped);
    m_contentLength = 0;
    return CHttpBase::Stop();
}

void CHttpDownloadPeer::EndRun(int32_t kind, int32_t code) {
    assert(IsOnMainThread());
    // This makes the end event come once per run: after the first end the state is kEnded, and a
    // later call, from Done for instance, does nothing.
    if (state() != PeerState::kRunning) {
        return;
    }
    m_contentLength = 0;
    CHttpBase::Stop();
    // The next run starts with its full number of attempts.
    m_startCount = 0;
    // Set before the event goes out, so the receiver finds a peer that has ended, with its block
    // still there for TakeRun.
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
    // The transfer has to agree first, because the worker may have taken bytes that OnProgress has
    // not reported yet. With the peer's position at 1000 and the worker already at 1500, a newEnd
    // of 1200 passes CanShortenTo but is refused here, before anything has changed in the peer.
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
    auto* transfer = new CDownloadTransfer(m_ownWorkshop, m_machinery->scheduler);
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
    if (m_follower) {
        writer->HoldWhileOpen(m_follower->WriterToken());
    }
    transfer->SetFileWriter(writer);
    LOG(LOG_INFO, u"CHttpDownloadFile::Start() url:%s", m_url);
    if (MissingBytes() <= 0) {
        LOG(LOG_INFO, u"文件大小等于预计大小，下载已完成 %s pos:%lld", m_dataPath, start);
        return {kHttpErrUser, kHttpCodeNothingToDo};
    }
    m_requestStart = start;
    m_requestEnd = m_runEnd;
    // A sole source is never taken at its word: a mirror that names other bytes than asked for
    // does so for the tail as well, which only a stream from byte 0 brings then, so the file
    // would be read twice; it is read as that stream at once.
    m_requestTrustsShift = m_rangeLies == 0 && !m_terms.soleSource;
    m_lengthShort = false;
    const bool ranged = !(start == 0 && m_runEnd == 0);
    transfer->SetResuming(ranged);
    m_headers.clear();
    if (ranged) {
        transfer->ExpectRange(start, m_runEnd, m_fileSize, m_terms.soleSource || m_streamWhole,
                              m_requestTrustsShift);
        if (!m_terms.validator.empty() && !m_streamWhole) {
            AddHeader("If-Range: " + WideToUtf8(m_terms.validator));
        }
    }
    if (m_streamWhole) {
        SetRange(0, 0);  // no Range: the whole file, read from byte 0
    } else {
        SetRange(static_cast<uint64_t>(start), static_cast<uint64_t>(m_runEnd));
    }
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
    if (m_ignoreLength && static_cast<CCurlHttp*>(m_curlHttp.get())->IsResuming()) {
        // The body ends where its Content-Range (or the file) does, which the transfer knows;
        // this source's Content-Length would only cut it short or fail it. Its connections
        // are not used again: the bytes a short length left unread would be read as the next
        // answer.
        curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    }
    return true;
}

void CHttpDownloadPeer::SendEvent(int32_t type, int32_t a, int32_t b, ProtoValue event) {
    event[u"peer"] = Identity();
    event[u"full_name"] = m_dataPath;
    DownloadEvents::Post(type, a, b, std::move(event));
}

void CHttpDownloadPeer::OnProxyBypassed(const std::string& proxy, const std::string& cause) {
    assert(IsOnMainThread());
    ProtoValue event;
    event[u"proxy"] = Utf8ToWide(proxy);
    event[u"cause"] = Utf8ToWide(cause);
    SendEvent(kEventProxyFailed, 0, 0, std::move(event));
}

void CHttpDownloadPeer::ReportCdnFailure() const {
    // Works on a copy, so the result and message of one failure do not stay in m_stats for the
    // next report.
    ProtoValue stats = m_stats;
    stats[u"opt_result"] = static_cast<int64_t>(4);
    stats[u"stats_rel"][u"msg"] = FormatWide(u"url:%s;\n", m_url);
    SourceFailureLog::Instance().ReportSourceFailure(stats, WideToUtf8(GetUrlHost(m_url)));
}

void CHttpDownloadPeer::OnProgress(uint64_t bytes) {
    assert(IsOnMainThread());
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
    if (kind == kHttpErrCurl && code == CURLE_WRITE_ERROR && transfer) {
        // The data file refused the bytes (a full disk, say): its writer knows why, and that
        // is the run's end, not a transfer to try again.
        const OBaseStream* writer = transfer->GetOutStream();
        if (writer && writer->GetLastErrorKind() == kHttpErrSys) {
            kind = kHttpErrSys;
            code = writer->GetLastErrorCode();
        }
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
    const bool cutByLength = kind == kHttpErrOk && MissingBytes() > 0 && m_lengthShort;
    if (kind == kHttpErrOk && MissingBytes() > 0) {
        LOG(LOG_ERROR, u"响应提前结束 缺少:%lld url:%s ip:%s", MissingBytes(), m_url, address);
        kind = kHttpErrCurl;
        code = kEndedShort;
    }
    if (kind == kHttpErrCurl && code == CURLE_WEIRD_SERVER_REPLY && !m_ignoreLength) {
        // curl refuses a Content-Length below zero (a server whose lengths are short of its
        // ranges, asked for less than that): the next attempt does without it.
        m_ignoreLength = true;
    }
    const bool redirected = kind == kHttpErrUser && code == kAddressRedirected;
    const bool wrongRange =
        kind == kHttpErrUser && code == kWrongRange && m_rangeLies <= kMaxRangeLies;
    const bool retryable = busyDelay || redirected || wrongRange || IsBrokenTransfer(kind, code);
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
        // A redirect is no failure, and a server that answered other bytes, or fewer than its
        // Content-Range said, is not busy: it is asked again at the scheduler's next step. A
        // busy server says how long it needs, if it says.
        const uint32_t delay = wrongRange || cutByLength ? 0
                               : redirected              ? kDelayMs
                               : busyDelay               ? *busyDelay
                                                         : BackoffMs(m_startCount, NextJitter());
        RetryLater(m_machinery->scheduler, delay);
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
