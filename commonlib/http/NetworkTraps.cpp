#include "commonlib/http/NetworkTraps.h"

#include <cctype>

#include "platform/AsciiCase.h"

namespace {

// The certificate check's results for a certificate outside its dates (X509_V_ERR_* of the
// TLS library curl runs on; the layer does not include its headers).
constexpr long kCertificateNotYetValid = 9;
constexpr long kCertificateExpired = 10;

std::string_view TrimStart(std::string_view text) {
    // A byte order mark is not white space, but pages carry one often enough.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

bool LooksLikeSignInPage(std::string_view contentType, std::string_view bodyStart) {
    const std::string_view mediaType = contentType.substr(0, contentType.find(';'));
    const std::string_view trimmed = TrimStart(mediaType);
    if (StartsWithNoCase(trimmed, "text/html") &&
        TrimStart(trimmed.substr(9)).find_first_not_of(" \t") == std::string_view::npos) {
        return true;
    }
    const std::string_view body = TrimStart(bodyStart);
    return StartsWithNoCase(body, "<!doctype") || StartsWithNoCase(body, "<html");
}

bool CertificateDatesRefused(long verifyResult) {
    return verifyResult == kCertificateNotYetValid || verifyResult == kCertificateExpired;
}
