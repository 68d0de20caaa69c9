/*
 * Fetches a small HTTP body with curl, or reads a small file, into a string under a size limit.
 * FetchUrl sets up one easy handle; while curl_easy_perform blocks, curl hands the body to Append
 * and polls Progress. A length above 0 makes it a range request, whose result must have exactly
 * that size.
 */
#include "tools/kxget/HttpFetch.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>

#include "commonlib/http/HttpSecurity.h"
#include "commonlib/http/ProxyRoutes.h"

namespace {

constexpr long kFetchTimeoutSeconds = 60;
constexpr long kConnectTimeoutSeconds = 15;

struct Sink {
    std::string* text;
    int64_t maxBytes;
};

// Returning less than was offered makes curl end with CURLE_WRITE_ERROR, which FetchUrl reports as
// too long. With maxBytes 100 and 90 bytes held, a piece of 10 passes and one of 11 does not.
size_t Append(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (static_cast<int64_t>(sink->text->size() + bytes) > sink->maxBytes) {
        return 0;  // a server that does not announce its length is cut off here
    }
    sink->text->append(data, bytes);
    return bytes;
}

// A nonzero return makes curl abort the transfer.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::atomic<bool>*>(user);
    return stop && stop->load() ? 1 : 0;
}

}  // namespace

bool IsUrl(const std::string& text) {
    return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

bool FetchUrl(const std::string& url, int64_t maxBytes, std::string& text, std::string& error,
              const FetchTerms& terms) {
    const int64_t offset = terms.offset;
    const int64_t length = terms.length;
    const std::atomic<bool>* stop = terms.stop;
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy || !ApplyHttpSecurity(easy.get(), url)) {
        error = "cannot set up the transfer";
        return false;
    }
    text.clear();
    Sink sink{&text, maxBytes};
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    // The proxy the download's own requests take, the desktop's included.
    ApplyProxyRoute(easy.get(), terms.route ? *terms.route : WaitForProxyRoute(url));
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
    // A status of 400 or more becomes a curl error, so an error page is not taken for the body.
    curl_easy_setopt(easy.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, kFetchTimeoutSeconds);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, stop);
    // curl calls Progress only while NOPROGRESS is 0, so it is switched on just when there is a
    // stop flag to watch.
    curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, stop ? 0L : 1L);
    // Both ends of an HTTP range are inclusive: offset 100 and length 50 ask for 100-149. With
    // length 0 the string is not sent.
    const std::string range = std::to_string(offset) + "-" + std::to_string(offset + length - 1);
    if (length > 0) {
        curl_easy_setopt(easy.get(), CURLOPT_RANGE, range.c_str());
    }
    const CURLcode result = curl_easy_perform(easy.get());
    if (result != CURLE_OK) {
        error = result == CURLE_WRITE_ERROR || result == CURLE_FILESIZE_EXCEEDED
                    ? "longer than " + std::to_string(maxBytes) + " bytes"
                    : curl_easy_strerror(result);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // A 200 means text is the whole file from byte 0. An offset past its end leaves an empty text,
    // which the length check below turns into an error.
    if (length > 0 && status == 200) {
        text = static_cast<int64_t>(text.size()) >= offset ? text.substr(offset, length) : "";
    }
    if (length > 0 && static_cast<int64_t>(text.size()) != length) {
        error = "the server sent " + std::to_string(text.size()) + " bytes for the range " + range;
        return false;
    }
    return true;
}

bool ReadSmallFile(const std::string& path, int64_t maxBytes, std::string& text,
                   std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open it";
        return false;
    }
    text.resize(static_cast<size_t>(maxBytes + 1));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        error = "cannot read it";
        return false;
    }
    // A file shorter than the buffer sets the stream's eof and fail bits but not bad, so it is no
    // error; gcount tells how much arrived.
    text.resize(static_cast<size_t>(in.gcount()));
    return true;
}
