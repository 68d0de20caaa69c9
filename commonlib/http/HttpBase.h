// The base of every HTTP request: what a request is (URL, query, method, range, body size,
// header lines, form fields, a pinned server address, time-outs), how it becomes the
// options of its transfer's easy handle, and the error record its outcome is collected in.
//
// Threads: main thread only. The transfer (m_curlHttp) is shared with the transfer worker
// through its reference count and valid flag; Stop clears the flag before it lets go.
//
// Proxies: each attempt goes through the proxy its scheduler found for it before it started
// (FindRoute, ProxyRoutes.h), and a proxy that fails is passed by going direct
// (TakeProxyOutcome).
//
// Ownership: the owner keeps the request; the engine never deletes it. A scheduler lists it
// (CHttpMgr::Add binds m_mgr) until Stop takes it out. The destructor stops it.
//
// Error kinds of the record and of every (kind, code) pair: see HttpErrorKind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/http/CurlBase.h"
#include "commonlib/http/ProxyRoute.h"
#include "commonlib/thread/RefPtr.h"

class CCurlHttp;
class CCurlWorkshop;
class CHttpMgr;

enum HttpErrorKind : int32_t {
    kHttpErrOk = 0,
    kHttpErrSys = 1,     // operating-system error code
    kHttpErrCrt = 2,     // C run-time error code
    kHttpErrUser = 3,    // the system's own codes
    kHttpErrHttp = 4,    // HTTP status
    kHttpErrCurl = 5,    // curl result code
    kHttpErrWebkit = 6,  // other senders of error reports
    kHttpErrDp = 7,
};

// The system's own codes (kind kHttpErrUser). Each code means one cause wherever it is met
// (the README's table of codes); 3003 is the download source's (an address source
// redirected), 3004 is no longer given: logs of earlier versions used it for what is now 3008
// and 3012.
constexpr int32_t kHttpCodeStartedTwice = -1;
constexpr int32_t kHttpCodeNothingToDo = 2005;  // reported as success by the scheduler
constexpr int32_t kHttpCodeTimeout = 3002;
constexpr int32_t kHttpCodeProxyLogin = 3007;  // the proxy asks for a login it was not given
// A network's sign-in page answered in place of what was asked (a command's body, or a
// download's file).
constexpr int32_t kHttpCodeSignInPage = 3008;
constexpr int32_t kHttpCodeBodyRefused = 3011;  // the command's body check refused the answer
// A redirect from https to another scheme was refused (RedirectLeavesHttps, HttpSecurity.h).
constexpr int32_t kHttpCodeInsecureRedirect = 3009;

// The transfer broke on its way (a curl error, or the time-out of the request) rather than
// being answered: worth sending again.
inline bool IsBrokenTransfer(int32_t kind, int32_t code) {
    return (kind == kHttpErrCurl && code != 0) ||
           (kind == kHttpErrUser && code == kHttpCodeTimeout);
}

// "ok", "sys", "crt", "user", "http", "curl", "webkit", "dp"; empty for other kinds.
const char16_t* HttpErrorKindName(int32_t kind);

struct HttpError {
    int32_t kind = kHttpErrOk;
    int32_t code = 0;
    bool operator==(const HttpError&) const = default;
};

class CHttpBase {
public:
    static constexpr const char* kUserAgent = "HTTP-NVKX-1.0";
    static constexpr uint32_t kDelayMs = 500;

    CHttpBase(CHttpMgr* mgr, CCurlWorkshop* workshop);
    virtual ~CHttpBase();
    CHttpBase(const CHttpBase&) = delete;
    CHttpBase& operator=(const CHttpBase&) = delete;

    // The URL of the next transfer.
    virtual std::u16string GetUrl();
    // Pins the connection to ip:port whatever the URL's host is (the host name is still
    // sent and verified); an empty ip removes the pin. A pinned transfer does not follow
    // redirects: the pin would send one host's request to the server of another.
    virtual void SetConnectIp(const std::u16string& ip, uint32_t port);
    // More than m_delayMs (500 ms unless the request set another wait) since m_delayTick.
    virtual bool IsDelayOver();
    // Builds the easy handle's options on m_curlHttp (which must exist).
    virtual bool Prepare();
    // Hands the transfer to the workshop. (3, -1) when already started or when the workshop
    // refuses it.
    [[nodiscard]] virtual HttpError Start();
    // Takes the transfer off the worker, releases it, leaves the scheduler. The request
    // itself (method, header lines, form fields, body) stays, so a restart sends it again.
    virtual bool Stop();
    virtual void OnStarted();
    virtual void OnRemoved();
    // The request's outcome: from the scheduler (curl result as kind 5), the time-out check
    // (3, 3002) or a failed start.
    virtual void Done(int32_t kind, int32_t code) = 0;
    virtual void OnHeader(int32_t status, const ProtoValue& headers);
    virtual void OnProgress(uint64_t bytes);

    // Scheduler, before Start: looks up the proxy of the next attempt (ProxyRoutes.h); false
    // while the desktop's resolver is asked (the scheduler hears when it has answered).
    bool FindRoute();
    // Scheduler, when the transfer ended with curl's result in outcome: what a proxy had to do
    // with it. A proxy that could not be reached or refused the tunnel is logged and the
    // request goes on direct at once (the next attempt; the failed one does not count): true,
    // and the request is not told. A proxy that asks for a login ends the attempt with (3,
    // kHttpCodeProxyLogin) in outcome. The login in a proxy's URL never reaches the log.
    bool TakeProxyOutcome(HttpError& outcome);

    // GetUrl with m_query appended after "?" or "&" as needed.
    std::u16string GetFullUrl();
    // The Range option's text for the current range and method, empty for none.
    std::string GetRangeText() const;
    // The ruling pair of m_result: sys, then user, then http errors, then curl.
    HttpError GetError() const;

    void SetUrl(const std::u16string& url) { m_url = url; }
    void SetQuery(const std::u16string& query) { m_query = query; }
    void SetMethod(int32_t method) { m_method = method; }
    void SetRange(uint64_t begin, uint64_t end) {
        m_rangeBegin = begin;
        m_rangeEnd = end;
    }
    void SetPostSize(uint64_t size) { m_postSize = size; }
    void AddHeader(const std::string& line) { m_headers.push_back(line); }
    void AddFormField(const std::string& name, const std::string& value) {
        m_formFields.emplace_back(name, value);
    }
    void SetTimeout(uint32_t timeoutMs) { m_timeout = timeoutMs; }
    void SetConnectTimeout(int32_t seconds) { m_connectTimeout = seconds; }
    void SetPriority(int32_t priority) { m_priority = priority; }

    uint64_t GetId() const { return m_id; }
    bool IsStarted() const { return m_started; }
    bool IsScheduled() const { return m_scheduled; }
    bool IsDelayed() const { return m_delayed; }
    int32_t GetStartCount() const { return m_startCount; }
    const CRefPtr<CCurlBase>& GetCurl() const { return m_curlHttp; }
    CHttpMgr* GetMgr() const { return m_mgr; }

    static constexpr int32_t kGet = 1;
    static constexpr int32_t kPost = 2;

protected:
    friend class CHttpMgr;

    // m_curlHttp as the HTTP transfer, null when there is none.
    CCurlHttp* GetCurlHttp() const;
    // The transfer part of Stop: off the worker and released; the scheduler keeps the request.
    void StopTransfer();
    // Lists the request with scheduler again, to be started once delayMs have passed (at the
    // scheduler's next step after that); with 0, started at once, inside this call when the
    // scheduler has room. False when there is no scheduler.
    bool RetryLater(CHttpMgr* scheduler, uint32_t delayMs);
    // The wait a busy answer (503, 429) of the transfer asks for: its Retry-After, read once the
    // transfer is done, else the back-off after m_startCount failures.
    uint32_t BusyRetryDelayMs() const;
    // A 3xx answer of the attempt: true, logged with both URLs, when its Location would leave
    // https (the request must then end with kHttpCodeInsecureRedirect, whether curl follows it
    // or the request would); otherwise the redirect's target is what the next answer is of.
    bool RefuseInsecureRedirect(const ProtoValue& headers);
    // The attempt's proxy (host:port) failed for cause, and the request goes on direct.
    virtual void OnProxyBypassed(const std::string& /*proxy*/, const std::string& /*cause*/) {}

    CRefPtr<CCurlBase> m_curlHttp;
    CHttpMgr* m_mgr = nullptr;
    CCurlWorkshop* m_workshop = nullptr;
    std::vector<std::string> m_headers;
    std::vector<std::string> m_connectTo;
    std::vector<std::pair<std::string, std::string>> m_formFields;
    bool m_started = false;
    std::u16string m_url;
    std::u16string m_query;
    uint64_t m_id = 0;
    int32_t m_method = kGet;
    uint64_t m_rangeBegin = 0;
    uint64_t m_rangeEnd = 0;
    uint64_t m_postSize = 0;
    int32_t m_startCount = 0;
    bool m_scheduled = false;
    ProtoValue m_result;
    int32_t m_retryCount = 2;
    int32_t m_connectTimeout = 5;
    bool m_delayed = false;
    uint32_t m_delayTick = 0;  // RequestNow() ticks, as m_startTick
    uint32_t m_delayMs = kDelayMs;
    int32_t m_priority = 0;
    uint32_t m_startTick = 0;
    uint32_t m_timeout = 0;
    bool m_redirected = false;

private:
    std::u16string m_answeredUrl;       // the URL the attempt's current answer is of
    std::optional<ProxyRoute> m_route;  // of the attempt in flight
    // Set while the attempt goes direct after a proxy failed: the proxy and the cause.
    std::string m_bypassedProxy;
};
