// The peer's judgement of an answer's head: the file's bytes as asked for, of the file's size
// and version, or a refusal that ends the run (an encoded body, a sign-in page, another size,
// other bytes than asked for) or moves it on (a redirect).
#include <cassert>

#include "commonlib/download/DownloadEvents.h"
#include "commonlib/download/FileVersion.h"
#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/download/peer/DownloadTransfer.h"
#include "commonlib/download/peer/HttpDownloadPeer.h"
#include "commonlib/http/EngineClock.h"
#include "commonlib/http/NetworkTraps.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/UrlUtils.h"
#include "commonlib/util/UtcTime.h"

bool CHttpDownloadPeer::AcceptAnswer(int32_t status, const ProtoValue& headers) {
    const std::string contentEncoding = WideToUtf8(ResponseHeader(headers, u"Content-Encoding"));
    if (CDownloadTransfer::IsEncoded(contentEncoding)) {
        // Its bytes are not the file's (the worker refused them already), nor its validators
        // the file's version.
        LOG(LOG_ERROR, u"Content-Encoding %s url:%s ip:%s", Utf8ToWide(contentEncoding), m_url,
            m_serverIp);
        Done(kHttpErrUser, kEncodedAnswer);
        return false;
    }
    CCurlHttp* transfer = GetCurlHttp();
    const bool wholeFile = status == 200 && transfer && transfer->IsResuming();
    ProtoValue answered;
    answered[u"validator"] = FileVersion::ValidatorOf(headers);
    // A stream asked for without a range is no server that ignores ranges.
    answered[u"no_ranges"] = int64_t{wholeFile && !m_streamWhole ? 1 : 0};
    SendEvent(kEventAnswered, 0, 0, std::move(answered));

    const std::string contentRange = WideToUtf8(ResponseHeader(headers, u"Content-Range"));
    const std::string contentLength = WideToUtf8(ResponseHeader(headers, u"Content-Length"));
    int64_t first = 0, last = 0, total = -1;
    if (status == 206) {
        if (!CDownloadTransfer::ParseContentRange(contentRange, first, last, total)) {
            total = -1;
        }
    } else if (status == 200 && !contentLength.empty()) {
        total = WideToInt64(Utf8ToWide(contentLength));
    }
    if (total >= 0 && m_fileSize > 0 && total != m_fileSize) {
        LOG(LOG_ERROR, u"文件大小已变更 预期值:%lld 实际值:%lld url:%s ip:%s", m_fileSize, total,
            m_url, m_serverIp);
        Done(kHttpErrUser, kSizeChanged);
        return false;
    }
    if (wholeFile) {
        if (!m_terms.soleSource && !m_streamWhole) {
            LOG(LOG_INFO, u"不支持断点续传 url:%s", m_url);
            Done(kHttpErrHttp, kRangeIgnored);
            return false;
        }
        LOG(LOG_INFO, u"不支持断点续传，从文件开头读取 url:%s skip:%lld", m_url, m_requestStart);
        return true;
    }
    if (status != 206) {
        return true;
    }
    const BodyPlan plan = CDownloadTransfer::PlanBody(
        {true, m_terms.soleSource || m_streamWhole, m_requestTrustsShift, status, contentRange,
         contentLength, contentEncoding, m_requestStart, m_requestEnd, m_fileSize});
    if (plan.shifted || !plan.accept) {
        ++m_rangeLies;
        LOG(LOG_ERROR, u"Content-Range不符 %s 请求:%lld-%lld %s url:%s ip:%s",
            Utf8ToWide(contentRange), m_requestStart, m_requestEnd,
            plan.accept ? u"按服务器所述偏移使用" : u"丢弃", m_url, m_serverIp);
    }
    if (!plan.accept) {
        // A sole source has no one to leave the run to: it is asked for the whole file, which
        // a server that cannot be trusted with ranges still sends right.
        m_streamWhole = m_terms.soleSource;
        Done(kHttpErrUser, kWrongRange);
        return false;
    }
    if (plan.jumpTo >= 0) {
        JumpTo(plan.jumpTo);
    }
    const int64_t announced = WideToInt64(Utf8ToWide(contentLength));
    if (!contentLength.empty() && announced != last - first + 1) {
        // The Content-Range says what the body is. A length that stops curl short of it is
        // not believed from here on: the rest is asked for at once, and read to its end.
        LOG(LOG_ERROR, u"长度不一致 Content-Range:%s Content-Length:%lld url:%s ip:%s",
            Utf8ToWide(contentRange), announced, m_url, m_serverIp);
        m_lengthShort = !m_ignoreLength && announced < last - first + 1;
        m_ignoreLength = true;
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
            Done(kHttpErrUser, kHttpCodeSignInPage);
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
