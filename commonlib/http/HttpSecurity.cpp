#include "commonlib/http/HttpSecurity.h"

#include <curl/curl.h>

#include <mutex>

#include "commonlib/logger/Log.h"
#include "platform/AsciiCase.h"

namespace {

std::mutex& CaLock() {
    static std::mutex lock;
    return lock;
}

std::string& CaBundle() {
    static std::string path;
    return path;
}

// The scheme location names, lower case: letters, digits, "+", "-" and "." before the first
// ":", starting with a letter; empty when it names none (a relative location).
std::u16string SchemeOf(std::u16string_view url) {
    std::u16string scheme;
    for (const char16_t c : url) {
        if (c == u':') {
            return scheme;
        }
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!(letter || (other && !scheme.empty()))) {
            return {};
        }
        scheme += AsciiLower(c);
    }
    return {};
}

}  // namespace

bool RedirectLeavesHttps(std::u16string_view from, std::u16string_view location) {
    const std::u16string to = SchemeOf(location);
    return SchemeOf(from) == u"https" && !to.empty() && to != u"https";
}

std::u16string RedirectTarget(std::u16string_view from, std::u16string_view location) {
    return std::u16string(SchemeOf(location).empty() ? from : location);
}

void SetHttpCaBundle(const std::string& path) {
    std::lock_guard<std::mutex> guard(CaLock());
    CaBundle() = path;
}

// Returns a copy made under the lock, so a later SetHttpCaBundle cannot change it in the caller's
// hands.
std::string GetHttpCaBundle() {
    std::lock_guard<std::mutex> guard(CaLock());
    return CaBundle();
}

bool ApplyHttpSecurity(CURL* easy, const std::string& url) {
    const bool https = StartsWithNoCase(url, "https://");
    bool ok = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https") ==
             CURLE_OK &&
         ok;
    ok = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK && ok;
    ok = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK && ok;
    ok = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK && ok;
    const std::string ca = GetHttpCaBundle();
    if (!ca.empty()) {
        ok = curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str()) == CURLE_OK && ok;
    }
    if (!ok) {
        LOG(LOG_ERROR, u"ApplyHttpSecurity: curl refused a safety option");
    }
    return ok;
}
