// The HTTP transfer: collects the response headers, writes the response body into an
// output stream, reads a request body from an input stream, and reports status, headers
// and progress to its listener (see CurlListener.h for how events travel).
//
// Threads: the setters below are for the main thread before the transfer is handed to a
// workshop. OnRecieve... / OnSendBody run on the worker. GetHttpCode and GetPrimaryIp may
// be read from any thread. The streams belong to the worker while the transfer runs; the
// owner may read the output stream on the main thread after OnCurlDone (the transfer has
// stopped writing then) until it asks the workshop to remove the transfer.
//
// Ownership: the transfer owns its streams (closed and deleted by the destructor), its
// header and connect-to lists and its form.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commonlib/core/BaseStream.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/CurlBase.h"

// A response header's value by its name in any case (servers differ, HTTP/2 sends lower
// case); empty when there is none.
std::u16string ResponseHeader(const ProtoValue& headers, std::u16string_view name);

class CCurlHttp : public CCurlBase {
public:
    // The status before any response has been seen.
    static constexpr int32_t kNoStatus = 700;

    CCurlHttp(CCurlWorkshop* workshop, CurlListener* listener);
    ~CCurlHttp() override;

    size_t OnRecieveHeader(const char* data, size_t length) override;
    size_t OnRecieveBody(const char* data, size_t length) override;
    bool FlushBody() override;
    size_t OnSendBody(char* buffer, size_t length) override;
    void CloseStreams() override;

    // Takes ownership; replaces (and deletes) a previous stream.
    void SetOutStream(OBaseStream* out);
    void SetInStream(IBaseStream* in);
    OBaseStream* GetOutStream() const { return m_out; }
    bool HasInStream() const { return m_in != nullptr; }

    // Set when the requested range does not begin at the start of the data: a 200 answer
    // then means the server ignored the range, and the sink is reset before any body byte.
    void SetResuming(bool resuming) { m_resuming = resuming; }
    bool IsResuming() const { return m_resuming; }

    // Per-attempt state back to its start: no status, no headers, nothing uploaded, and the
    // header, connect-to and form lists freed.
    void ResetAttempt();
    void SetUploadTotal(uint64_t total) { m_uploadTotal = total; }
    // Build the owned lists; the result is what the easy handle's option takes.
    curl_slist* BuildHeaderList(const std::vector<std::string>& lines);
    curl_slist* BuildConnectList(const std::vector<std::string>& entries);
    // Null when there are no fields. Needs the easy handle.
    curl_mime* BuildForm(const std::vector<std::pair<std::string, std::string>>& fields);

    int32_t GetHttpCode() const { return m_httpCode.load(std::memory_order_acquire); }
    // Every header of the attempt's responses, error responses' included. Main thread, once
    // the transfer is done (OnCurlDone).
    const ProtoValue& ResponseHeaders() const { return m_respHeaders; }
    // Address of the server actually connected, empty before the first response.
    std::string GetPrimaryIp() const;

private:
    void ReadStatus();
    void PostHeaders(int32_t status, const ProtoValue& headers);

    ProtoValue m_respHeaders;  // worker thread while running
    std::atomic<int32_t> m_httpCode{kNoStatus};
    uint64_t m_uploadTotal = 0;
    uint64_t m_uploaded = 0;
    bool m_resuming = false;
    mutable std::mutex m_primaryIpLock;  // the worker rewrites it on every redirect
    std::string m_primaryIp;
    OBaseStream* m_out = nullptr;
    IBaseStream* m_in = nullptr;
    curl_slist* m_headerList = nullptr;
    curl_slist* m_connectList = nullptr;
    curl_mime* m_form = nullptr;
};
