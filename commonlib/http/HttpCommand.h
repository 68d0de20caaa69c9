// The API command: fetches a small document or posts a small body and hands the whole
// response body to a callback on the main thread.
//
// Fall-back order of one request: the same URL again; then the backup URLs, https ones
// first; then up to three of the caller's known addresses for the URL's host (picked at
// random), each pinned in turn; then the command resolves the host itself through the name
// servers (CDNSThread) and tries each address found. Each restart waits more than 500 ms
// (CHttpMgr::CheckDelayed). A URL whose host is an IPv4 literal never uses addresses or
// resolution. An HTTP error status skips the same-URL and same-address retries. A request
// pinned to an address does not follow a redirect with the pin: it goes on at the redirect
// target, unpinned, before any other step. Every attempt sends the same method, header
// lines, form fields and body; they are dropped when the request ends (callback).
//
// A body check set on the command (SetBodyCheck) sees every successful response body; a
// body it refuses counts as a failed attempt at that URL or address (kind kHttpErrUser, code
// kHttpCodeBodyRefused): it is logged, the same URL is not asked again, and the fall-back goes
// on as after an HTTP error status. A final refusal reaches the callback with an empty body.
// A refused body that is an HTML page is a sign-in page of the network (code
// kHttpCodeSignInPage), logged as such with its host.
//
// Threads: main thread only (checked at the entry points in debug builds). The resolution thread
// reaches the command only through a task posted to the main thread, and only while the API manager
// lists the command (it stays listed, and keeps its running slot, while its resolution runs).
//
// Ownership: the owner keeps the command and may reuse it for the next request once the
// callback has run; the callback runs after Done has returned, so the owner may also delete
// the command from inside it. The command is bound to the API engine of HttpInit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commonlib/http/HttpBase.h"

class CDNSThread;

class CHttpCommand : public CHttpBase {
public:
    // (user data, response body, error kind, error code); (0, 0) on success. For HTTP error
    // statuses the body is empty.
    using Callback = void (*)(void* userData, const std::string& body, int32_t kind, int32_t code);

    // Empty when the body is accepted, else the reason for the log.
    using BodyCheck = std::function<std::string(const std::string& body)>;

    static constexpr uint32_t kCommandTimeoutMs = 20000;
    // Report code of the failure reports sent to ErrorReport.
    static constexpr int32_t kReportCode = 9003;

    CHttpCommand();
    // Ends a running resolution, then stops the request.
    ~CHttpCommand() override;

    // Kept for every later request of the command; set it before Get. A body longer than
    // maxBytes (0: no limit) ends its transfer there and is refused as the check refuses.
    void SetBodyCheck(BodyCheck check, int32_t maxBytes = 0) {
        m_bodyCheck = std::move(check);
        m_bodyLimit = maxBytes;
    }

    // GET url. backupUrls and addresses are ";"-separated lists; with reportFailures, retries
    // and the final failure also go to ErrorReport. False while the command runs, or when
    // there is no URL at all or no API engine.
    bool Get(const std::u16string& url, Callback callback, void* userData, bool reportFailures,
             const std::u16string& backupUrls, const std::u16string& addresses);
    // POST body to url. Header lines and form fields are set on the command before the call.
    bool Post(const std::string& body, const std::u16string& url, Callback callback);

    // Of the running or last request: the host of the first sign-in page that answered in
    // place of the document (a body check refused an HTML page); empty when none did.
    const std::u16string& signInPageHost() const { return m_signInPageHost; }
    // Of the running or last request: a TLS server's certificate was refused for its dates,
    // which a wrong system clock explains.
    bool clockLooksWrong() const { return m_clockLooksWrong; }

    // The first candidate URL; once only addresses are left, the URL they serve.
    std::u16string GetUrl() override;
    bool Prepare() override;
    HttpError Start() override;
    void Done(int32_t kind, int32_t code) override;
    void OnHeader(int32_t status, const ProtoValue& headers) override;
    // The outcome of the own resolution: the domain and the ";"-separated addresses.
    void OnDNSResult(const std::u16string& domain, const std::u16string& addresses);

private:
    bool Submit(const std::u16string& url, int32_t method, Callback callback, void* userData,
                bool reportFailures);
    // What one attempt ended with, as the fall-back steps see it.
    struct Attempt {
        std::u16string url;
        std::u16string ip;
        int32_t kind = 0;
        int32_t code = 0;
        std::string body;
        std::string contentType;
        bool failed = false;        // a transfer failure or a time-out
        bool retrySameUrl = false;  // failed, with attempts of this URL left
        bool switchOver = false;    // failed for good at this URL, or an HTTP error status
    };
    // The fall-back steps of Done, in their order; each returns true when it took the
    // attempt over (the command runs on, or waits for its resolution).
    // An attempt redirected from https to another scheme is refused (kHttpCodeInsecureRedirect)
    // and goes on at the next URL or address, never at the redirect's target.
    void RefuseRedirect(Attempt& attempt);
    // A successful attempt whose body the body check refuses becomes a failed one.
    void CheckBody(Attempt& attempt);
    // A transfer that failed its TLS peer check for the certificate's dates.
    void NoteCertificateDates(const Attempt& attempt);
    bool FollowPinnedRedirect(const Attempt& attempt);
    bool RetrySameUrl(const Attempt& attempt);
    bool SwitchToBackupUrl(const Attempt& attempt);
    bool SwitchToNextAddress(const Attempt& attempt);
    bool ResolveHost(const Attempt& attempt);
    // The last step: the final failure (or the success) goes to the callback.
    void Finish(const Attempt& attempt);
    // Drops the request's candidates and fields and posts the callback.
    void EndRequest(const std::string& body, int32_t kind, int32_t code);
    // Marks the command delayed and lists it again with the API manager.
    void Restart();

    BodyCheck m_bodyCheck;
    int32_t m_bodyLimit = 0;
    Callback m_callback = nullptr;
    void* m_userData = nullptr;
    std::string m_body;
    bool m_reportFailures = false;
    std::u16string m_signInPageHost;
    bool m_clockLooksWrong = false;
    std::vector<std::u16string> m_urls;
    // The URL kept for the address fall-back; empty when its host is an IPv4 literal. (It
    // hides the base's m_url, which this class does not use.)
    std::u16string m_url;
    std::vector<std::u16string> m_ips;
    bool m_dnsRetried = false;
    bool m_ipRetrying = false;
    std::u16string m_pinnedRedirect;    // Location of a 3xx answer to a pinned attempt
    bool m_redirectRefused = false;     // the attempt was redirected from https: refused
    HttpError m_errorBeforeResolution;  // of the attempt that started the own resolution
    CDNSThread* m_dnsThread = nullptr;
};
