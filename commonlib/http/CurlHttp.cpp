/*
 * Turns curl's callbacks for one HTTP transfer into writes to an output stream, reads from an
 * input stream and header events for the listener. The header callback stores the status in an
 * atomic and gathers the header map; the body callback goes by that status, so an error page stays
 * out of the output stream. ResetAttempt has to run before the upload total and curl's lists are
 * set for an attempt, because it clears the one and frees the others.
 */
#include "commonlib/http/CurlHttp.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "commonlib/http/CurlListener.h"
#include "commonlib/logger/Log.h"

namespace {

// kNoStatus (700) lies in the error range too, as does the 0 curl gives when it has no response
// code, so body bytes are refused until a real status is stored. 399 passes, 400 does not.
bool IsErrorStatus(int32_t status) {
    return status < 100 || status > 399;
}

// A new response's status line follows: before the first one, after a redirect, after an
// informational (1xx) answer, and after a proxy's 407 (curl sends the request again with the
// proxy's login).
bool ExpectsStatusLine(int32_t status) {
    // With a 302 followed by a 200, each header line reads the status again while 302 is stored.
    // Once the 200 is stored the reading stops, so the sink reset in ReadStatus runs once and not
    // again on later header lines.
    return status == CCurlHttp::kNoStatus || status < 200 || (status >= 300 && status <= 399) ||
           status == 407;
}

}  // namespace

CCurlHttp::CCurlHttp(CCurlWorkshop* workshop, CurlListener* listener)
    : CCurlBase(workshop, listener) {}

CCurlHttp::~CCurlHttp() {
    CloseStreams();
    delete m_out;
    delete m_in;
    curl_slist_free_all(m_headerList);
    curl_slist_free_all(m_connectList);
    curl_mime_free(m_form);
}

void CCurlHttp::SetOutStream(OBaseStream* out) {
    // The new pointer must not be the stream already held, since that one is deleted before the
    // pointer is stored.
    delete m_out;
    m_out = out;
}

void CCurlHttp::SetInStream(IBaseStream* in) {
    delete m_in;
    m_in = in;
}

// Runs on the worker after a removal and again in the destructor, so a stream's Close has to bear
// a second call.
void CCurlHttp::CloseStreams() {
    if (m_out) {
        m_out->Close();
    }
    if (m_in) {
        m_in->Close();
    }
}

// The streams, the resuming flag and the last known address survive this. Pointers handed out
// earlier by the Build methods are dangling afterwards.
void CCurlHttp::ResetAttempt() {
    m_uploadTotal = 0;
    m_uploaded = 0;
    m_httpCode.store(kNoStatus, std::memory_order_release);
    m_respHeaders.clear();
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
    curl_slist_free_all(m_connectList);
    m_connectList = nullptr;
    curl_mime_free(m_form);
    m_form = nullptr;
}

curl_slist* CCurlHttp::BuildHeaderList(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // curl copies the string, so the lines need not outlive the call. A second call without
        // ResetAttempt appends to the same list.
        m_headerList = curl_slist_append(m_headerList, line.c_str());
    }
    return m_headerList;
}

curl_slist* CCurlHttp::BuildConnectList(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        m_connectList = curl_slist_append(m_connectList, entry.c_str());
    }
    return m_connectList;
}

curl_mime* CCurlHttp::BuildForm(const std::vector<std::pair<std::string, std::string>>& fields) {
    if (fields.empty() || !GetEasy()) {
        return nullptr;
    }
    m_form = curl_mime_init(GetEasy());
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(m_form);
        curl_mime_name(part, name.c_str());
        // The size is passed explicitly, so a value may contain zero bytes; curl copies the data.
        curl_mime_data(part, value.data(), value.size());
    }
    return m_form;
}

std::string CCurlHttp::GetPrimaryIp() const {
    std::lock_guard<std::mutex> guard(m_primaryIpLock);
    return m_primaryIp;
}

void CCurlHttp::ReadStatus() {
    long status = kNoStatus;
    CURLcode rc = curl_easy_getinfo(GetEasy(), CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
        status = kNoStatus;
    }
    m_httpCode.store(static_cast<int32_t>(status), std::memory_order_release);
    char* ip = nullptr;
    // The string behind ip belongs to the easy handle, so it is copied, under the lock because
    // GetPrimaryIp may run on another thread.
    if (curl_easy_getinfo(GetEasy(), CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) {
        std::lock_guard<std::mutex> guard(m_primaryIpLock);
        m_primaryIp = ip;
    }
    if (rc != CURLE_OK || IsErrorStatus(static_cast<int32_t>(status))) {
        LOG(LOG_ERROR, u"CCurlHttp::OnRecieveHeader HTTP error code:%d httpcode:%d ",
            static_cast<int32_t>(rc), static_cast<int32_t>(status));
    }
    // With 1000 bytes kept from an earlier attempt, a 206 continues after them, but a 200 starts
    // again at byte 0 and would land behind them.
    if (status == 200 && m_resuming) {
        LOG(LOG_INFO, u"httpcode==200 不支持断点续传，清空文件");
        if (m_out) {
            m_out->Reset();
        }
    }
}

std::u16string ResponseHeader(const ProtoValue& headers, std::u16string_view name) {
    const std::u16string wanted = ToLowerWide(name);
    for (auto it = headers.begin(); !it.atEnd(); ++it) {
        if (ToLowerWide(it.key()) == wanted && it.value().type() == ProtoValue::StringType) {
            return it.value().string();
        }
    }
    return {};
}

void CCurlHttp::PostHeaders(int32_t status, const ProtoValue& headers) {
    PostCurlEvent(CurlEvent::Header, CRefPtr<CCurlBase>(this), status, headers);
}

size_t CCurlHttp::OnRecieveHeader(const char* data, size_t length) {
    if (ExpectsStatusLine(GetHttpCode())) {
        ReadStatus();
    }
    const int32_t status = GetHttpCode();
    std::string_view line(data, length);
    // The first colon splits the line, so a value may hold more of them. A status line such as
    // "HTTP/1.1 200 OK" has none and makes no entry; a repeated name overwrites the earlier value.
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        std::u16string name = TrimWide(AnsiToWide(line.substr(0, colon)));
        m_respHeaders[name] = ProtoValue(TrimWide(AnsiToWide(line.substr(colon + 1))));
    }
    if (IsErrorStatus(status)) {
        // Kept all the same (ResponseHeaders): a busy server's Retry-After is read there.
        PostHeaders(status, ProtoValue());
        return length;
    }
    // The blank line ends one response's block. The map is not cleared between responses: a 302
    // followed by a 200 posts twice, and the second post still carries the 302's Location.
    if (line == "\r\n" || line == "\n") {
        PostHeaders(status, m_respHeaders);
    }
    return length;
}

size_t CCurlHttp::OnRecieveBody(const char* data, size_t length) {
    const int32_t status = GetHttpCode();
    if (IsErrorStatus(status)) {
        // At most 1000 bytes of the chunk are logged: 5000 received give 1000, 200 give 200.
        LOG(LOG_ERROR, u"CCurlHttp::OnRecieveBody HTTP error  httpcode:%d %s", status,
            std::string(data, std::min<size_t>(length, 1000)));
        return 0;
    }
    if (!m_out) {
        return 0;
    }
    int32_t written = m_out->Write(data, static_cast<int32_t>(length));
    if (written < 0) {
        LOG(LOG_ERROR, u"CCurlHttp::OnRecieveBody  Write file error %d", m_out->GetLastErrorCode(),
            m_out->GetLastErrorKind());
        return 0;
    }
    return static_cast<size_t>(written);
}

bool CCurlHttp::FlushBody() {
    if (!m_out || m_out->Flush()) {
        return true;
    }
    LOG(LOG_ERROR, u"CCurlHttp::FlushBody  Write file error %d:%d", m_out->GetLastErrorKind(),
        m_out->GetLastErrorCode());
    return false;
}

size_t CCurlHttp::OnSendBody(char* buffer, size_t length) {
    if (!m_in || m_uploadTotal == 0 || m_uploaded >= m_uploadTotal) {
        return 0;
    }
    // Never reads past the announced total: with 10000 announced, 9000 sent and room for 4096, it
    // asks for 1000, and the next call returns 0, which tells curl the body is complete.
    uint64_t want = std::min<uint64_t>(length, m_uploadTotal - m_uploaded);
    int32_t read = m_in->Read(buffer, static_cast<int32_t>(want));
    if (read < 0) {
        LOG(LOG_ERROR, u"CCurlHttp::OnSendBody  Read file error %d", errno);
        return 0;
    }
    m_uploaded += static_cast<uint64_t>(read);
    return static_cast<size_t>(read);
}
