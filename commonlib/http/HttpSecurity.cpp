/*
 * Puts the protocol, certificate and signal options on a curl easy handle, and holds the CA path
 * behind a mutex because it may be set and read on different threads.
 */
#include "commonlib/http/HttpSecurity.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "commonlib/logger/Log.h"

namespace {

std::mutex& CaLock() {
    static std::mutex lock;
    return lock;
}

std::string& CaBundle() {
    static std::string path;
    return path;
}

}  // namespace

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
    const bool https =
        url.size() >= 8 && std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    bool ok = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // The call stands left of "&& ok", so each option is still applied after an earlier one
    // failed.
    ok = curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https") ==
             CURLE_OK &&
         ok;
    ok = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK && ok;
    ok = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK && ok;
    ok = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK && ok;
    const std::string ca = GetHttpCaBundle();
    if (!ca.empty()) {
        // curl copies the string, so the local may go out of scope.
        ok = curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str()) == CURLE_OK && ok;
    }
    if (!ok) {
        LOG(LOG_ERROR, u"ApplyHttpSecurity: curl refused a safety option");
    }
    return ok;
}
