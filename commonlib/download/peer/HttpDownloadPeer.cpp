#include "commonlib/download/peer/HttpDownloadPeer.h"

#include <curl/curl.h>

#include "commonlib/download/DownloadClock.h"
#include "commonlib/download/DownloadEvents.h"
#include "commonlib/download/DownloadService.h"
#include "commonlib/download/peer/DownloadTransfer.h"
#include "commonlib/download/peer/NVFileIO.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/RequestClock.h"
#include "commonlib/logger/Log.h"
#include "commonlib/logger/SourceFailureLog.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "commonlib/util/UrlUtils.h"

namespace {

// Fewer, larger body callbacks: each one is a write into the data file.
constexpr long kReceiveBufferBytes = 512 * 1024;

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

bool CHttpDownloadPeer::Start(const Range& run) {
    if (m_firstStartTick == 0) {
        m_firstStartTick = DownloadNow();
    }
    if (m_started) {
        return false;
    }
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
    m_block.reset();
    m_closed.clear();
    m_runEnd = -1;
    m_contentLength = 0;
    return CHttpBase::Stop();
}

bool CHttpDownloadPeer::ShortenRun(int64_t newEnd) {
    const int64_t oldEnd = m_runEnd;
    if (!CDownloadPeer::ShortenRun(newEnd)) {
        return false;
    }
    auto* transfer = static_cast<CDownloadTransfer*>(GetCurlHttp());
    if (transfer && !transfer->EndRangeAt(newEnd)) {
        m_runEnd = oldEnd;
        return false;
    }
    return true;
}

HttpError CHttpDownloadPeer::Start() {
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
    const int64_t position = m_block->start + m_block->done;
    auto* writer = new CNVDownloadFileIO();
    if (!writer->Open(m_dataPath, position)) {
        HttpError error{writer->GetLastErrorKind(), writer->GetLastErrorCode()};
        delete writer;
        return error;
    }
    writer->SetLimit(MissingBytes());
    transfer->SetOutStream(writer);
    LOG(LOG_INFO, u"CHttpDownloadFile::Start() url:%s", m_url);
    if (MissingBytes() <= 0) {
        LOG(LOG_INFO, u"文件大小等于预计大小，下载已完成 %s pos:%lld", m_dataPath, position);
        return {kHttpErrUser, kHttpCodeNothingToDo};
    }
    m_requestStart = position;
    m_requestEnd = m_runEnd;
    const bool ranged = !(position == 0 && m_runEnd == 0);
    transfer->SetResuming(ranged);
    if (ranged) {
        transfer->ExpectRange(position, m_runEnd, m_fileSize);
    }
    SetRange(static_cast<uint64_t>(position), static_cast<uint64_t>(m_runEnd));
    return CHttpBase::Start();
}

bool CHttpDownloadPeer::Prepare() {
    if (!CHttpBase::Prepare()) {
        return false;
    }
    CURL* easy = m_curlHttp->GetEasy();
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    return true;
}

void CHttpDownloadPeer::SendEvent(int32_t type, int32_t a, int32_t b, ProtoValue event) {
    event[u"peer"] = Identity();
    event[u"full_name"] = m_dataPath;
    DownloadEvents::Post(type, a, b, std::move(event));
}

void CHttpDownloadPeer::OnHeader(int32_t status, const ProtoValue& headers) {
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
        if (status == 200 && transfer && transfer->IsResuming()) {
            LOG(LOG_INFO, u"不支持断点续传 url:%s", m_url);
            Done(kHttpErrHttp, kRangeIgnored);
            return;
        }
        if (!m_block) {
            return;
        }
        if (status == 206 && headers.has(u"Content-Range") &&
            !CDownloadTransfer::ContentRangeMatches(
                WideToUtf8(headers.get(u"Content-Range").string()), m_requestStart, m_fileSize)) {
            // Another part or another file: the worker refused its body already.
            LOG(LOG_ERROR, u"Content-Range不符 %s url:%s ip:%s",
                headers.get(u"Content-Range").string(), m_url, m_serverIp);
            Done(kHttpErrUser, kLengthMismatch);
            return;
        }
        if (headers.has(u"Content-Length")) {
            const int64_t value = WideToInt64(headers.get(u"Content-Length").string());
            if (value > 0) {
                m_contentLength = value;
                // The body is what the Content-Range names, which may end before the run.
                int64_t expected = m_requestEnd - m_requestStart + 1;
                int64_t first = 0, last = 0, total = 0;
                if (status == 206 && headers.has(u"Content-Range") &&
                    CDownloadTransfer::ParseContentRange(
                        WideToUtf8(headers.get(u"Content-Range").string()), first, last, total)) {
                    expected = last - first + 1;
                }
                if (expected != 0 && expected != value) {
                    LOG(LOG_ERROR, u"长度不一致 预期值:%lld 实际值:%lld url:%s ip:%s", expected,
                        value, m_url, m_serverIp);
                    Done(kHttpErrUser, kLengthMismatch);
                }
            }
        }
        return;
    }
    const std::u16string location =
        headers.has(u"Location") ? headers.get(u"Location").string() : std::u16string();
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
    CCurlHttp* transfer = GetCurlHttp();
    const std::u16string address = transfer ? Utf8ToWide(transfer->GetPrimaryIp()) : u"";
    LOG(LOG_INFO, u"CHttpDownloadFile::Done() begin type:%d code:%d  url:%s ip:%s", kind, code,
        m_url, address);
    m_contentLength = 0;
    CHttpBase::Stop();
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
    const bool retryable =
        (kind == kHttpErrCurl && code != 0) ||
        (kind == kHttpErrUser && (code == kHttpCodeTimeout || code == kAddressRedirected));
    if (retryable && m_startCount <= m_retryCount) {
        LOG(LOG_INFO, u"CHttpDownloadFile::Done() 重试.... type:%d code:%d  url:%s ip:%s", kind,
            code, m_url, address);
        ProtoValue event;
        event[u"et"] = static_cast<int64_t>(kind);
        event[u"ec"] = static_cast<int64_t>(code);
        event[u"times"] = static_cast<int64_t>(m_startCount);
        SendEvent(kEventRetry, 0, 0, std::move(event));
        if (kind == kHttpErrUser && code == kAddressRedirected) {
            m_url = m_redirectUrl;
            m_redirectUrl.clear();
        }
        m_delayed = true;
        m_delayTick = RequestNow();
        if (CHttpMgr* scheduler = DownloadScheduler()) {
            m_mgr = scheduler;
            scheduler->Add(this);
        }
        return;
    }
    if (kind != 0) {
        LOG(LOG_INFO, u"CHttpDownloadFile::Done() type:%d code:%d  url:%s ip:%s", kind, code, m_url,
            address);
        if (m_isCdn) {
            ReportCdnFailure();
        }
    }
    // Still busy: the task takes the block back when the event arrives.
    m_startCount = 0;
    SendEvent(kEventBlockEnded, kind, code, ProtoValue());
}
