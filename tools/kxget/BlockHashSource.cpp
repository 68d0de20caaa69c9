/*
 * Turns a path or URL into block hashes in two stages: the whole text is brought into memory, then
 * handed to ParseBlockHashes. LoadBlockHashes picks the route by prefix; both routes fill the same
 * text and error strings and return false on failure. Both bound what they hold by
 * kMaxBlockHashFileBytes, so a wrong path or an endless answer cannot fill memory.
 */
#include "tools/kxget/BlockHashSource.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>

#include "commonlib/http/HttpSecurity.h"
#include "commonlib/http/ProxyRoutes.h"

namespace {

constexpr long kFetchTimeoutSeconds = 60;
constexpr long kConnectTimeoutSeconds = 15;

// Case-sensitive prefix match; whatever fails it, a bare host name included, is opened as a local
// file.
bool IsUrl(const std::string& text) {
    return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

size_t Append(char* data, size_t size, size_t count, void* user) {
    auto* text = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    // curl treats a return other than the byte count as a failed write, so 0 ends the transfer
    // with CURLE_WRITE_ERROR, which Fetch reports as too long.
    if (static_cast<int64_t>(text->size() + bytes) > kMaxBlockHashFileBytes) {
        return 0;  // a server that does not announce its length is cut off here
    }
    text->append(data, bytes);
    return bytes;
}

bool Fetch(const std::string& url, std::string& text, std::string& error) {
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy || !ApplyHttpSecurity(easy.get(), url)) {
        error = "cannot set up the transfer";
        return false;
    }
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    // The proxy the download's own requests take, the desktop's included.
    ApplyProxyRoute(easy.get(), WaitForProxyRoute(url));
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
    // Turns a status of 400 or more into an error, so the body of an error page is not parsed as
    // hashes.
    curl_easy_setopt(easy.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(kMaxBlockHashFileBytes));
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, kFetchTimeoutSeconds);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &text);
    const CURLcode result = curl_easy_perform(easy.get());
    if (result != CURLE_OK) {
        error = result == CURLE_WRITE_ERROR || result == CURLE_FILESIZE_EXCEEDED
                    ? "longer than " + std::to_string(kMaxBlockHashFileBytes) + " bytes"
                    : curl_easy_strerror(result);
        return false;
    }
    return true;
}

bool ReadFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open it";
        return false;
    }
    // One byte over the cap is enough for the parser to refuse the file.
    text.resize(static_cast<size_t>(kMaxBlockHashFileBytes + 1));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short file sets eof and fail but not bad, so reaching the end early is no error here;
    // gcount then gives the real length.
    if (in.bad()) {
        error = "cannot read it";
        return false;
    }
    text.resize(static_cast<size_t>(in.gcount()));
    return true;
}

}  // namespace

BlockHashSourceResult LoadBlockHashes(const std::string& fileOrUrl) {
    BlockHashSourceResult result;
    std::string text;
    result.fromUrl = IsUrl(fileOrUrl);
    const bool had = result.fromUrl ? Fetch(fileOrUrl, text, result.error)
                                    : ReadFile(fileOrUrl, text, result.error);
    if (!had) {
        result.unreadable = true;
        return result;
    }
    // From here on a failure leaves unreadable false: the parser's refusal shows as empty hashes
    // with error filled in.
    result.hashes = ParseBlockHashes(text, result.error);
    return result;
}
