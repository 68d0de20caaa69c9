/*
 * Takes URL texts apart by plain scanning, without validating them. The host and port readers
 * share two steps: skip the scheme, then measure the run of host characters; a port is looked for
 * exactly where that run stops. ResolveUrl searches the whole base itself, because it cuts the
 * base at positions that include the scheme.
 */
#include "commonlib/util/UrlUtils.h"

#include "commonlib/util/CommonUtils.h"

namespace {

bool IsHostChar(char16_t c) {
    return c == u'.' || c == u'-' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
           (c >= u'0' && c <= u'9');
}

// The result is a view into the caller's text, so it must not outlive that text.
std::u16string_view WithoutScheme(std::u16string_view url) {
    size_t scheme = url.find(u"://");
    return scheme == std::u16string_view::npos ? url : url.substr(scheme + 3);
}

size_t HostLength(std::u16string_view rest) {
    size_t length = 0;
    while (length < rest.size() && IsHostChar(rest[length])) {
        ++length;
    }
    return length;
}

}  // namespace

bool IsHttps(std::u16string_view url) {
    return url.size() > 5 && url.substr(0, 5) == u"https";
}

std::u16string GetUrlHost(std::u16string_view url) {
    std::u16string_view rest = WithoutScheme(url);
    return std::u16string(rest.substr(0, HostLength(rest)));
}

bool IsReservedInvalidHost(std::u16string_view host) {
    if (!host.empty() && host.back() == u'.') {
        host.remove_suffix(1);  // the absolute form names the same host
    }
    // Lower-cased so that "Foo.INVALID" matches too.
    const std::u16string lower = ToLowerWide(host);
    // The dot in the suffix keeps "notinvalid" out, so the bare name needs its own comparison.
    return lower == u"invalid" || lower.ends_with(u".invalid");
}

int32_t GetUrlPort(std::u16string_view url) {
    std::u16string_view rest = WithoutScheme(url);
    size_t colon = HostLength(rest);
    int32_t port = 0;
    if (colon < rest.size() && rest[colon] == u':') {
        for (size_t i = colon + 1; i < rest.size() && rest[i] >= u'0' && rest[i] <= u'9'; ++i) {
            port = port * 10 + (rest[i] - u'0');
            // Tested after every digit, so port never exceeds 655359 and a long run of digits
            // cannot overflow it.
            if (port > 65535) {
                port = 0;  // not a port: take the scheme's
                break;
            }
        }
    }
    if (port == 0) {
        return IsHttps(url) ? 443 : 80;
    }
    return port;
}

bool IsIpText(std::u16string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char16_t c : text) {
        if (c != u'.' && (c < u'0' || c > u'9')) {
            return false;
        }
    }
    return true;
}

std::u16string ResolveUrl(std::u16string_view base, std::u16string_view reference) {
    if (reference.find(u"://") != std::u16string_view::npos) {
        return std::u16string(reference);
    }
    base = base.substr(0, base.find_first_of(u"?#"));
    const size_t scheme = base.find(u"://");
    const size_t pathStart = base.find(u'/', scheme == std::u16string_view::npos ? 0 : scheme + 3);
    const std::u16string_view origin = base.substr(0, pathStart);
    if (reference.starts_with(u'/')) {
        return std::u16string(origin) + std::u16string(reference);
    }
    // Without a path, origin is the whole base and the separating slash has to be added.
    if (pathStart == std::u16string_view::npos) {
        return std::u16string(origin) + u"/" + std::u16string(reference);
    }
    return std::u16string(base.substr(0, base.rfind(u'/') + 1)) + std::u16string(reference);
}
