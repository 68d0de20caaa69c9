// Host, port and scheme of URL texts, as the HTTP and download engines use them.
// Stateless free functions, safe on any thread. Only the characters . - a-z A-Z 0-9 make a
// host name: IPv6 literals and user information are not recognised.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

// True when url is longer than five characters and begins with "https" (exact case).
bool IsHttps(std::u16string_view url);

// Drops everything up to and including "://" (when present), then the longest prefix of the
// characters . - a-z A-Z 0-9: "http://a.b:8080/x" gives "a.b", "a.b/x" gives "a.b".
std::u16string GetUrlHost(std::u16string_view url);
// True for a name under the top-level domain "invalid", which by definition never resolves.
bool IsReservedInvalidHost(std::u16string_view host);

// The decimal number after the ":" that follows the host; 443 for an https URL and 80
// otherwise when there is no such ":" or the number is 0 (or above 65535).
int32_t GetUrlPort(std::u16string_view url);

// reference read against base, as a link in a page at base: a URL with "://" as it is; one
// starting with "/" on base's scheme, host and port; anything else beside the last "/" of
// base's path (its query and fragment dropped).
std::u16string ResolveUrl(std::u16string_view base, std::u16string_view reference);

// True when text is non-empty and holds only decimal digits and dots.
bool IsIpText(std::u16string_view text);

// Moves the https URLs before the others, keeping the order within both groups. Works on any
// container of wide strings with bidirectional iterators (std::vector, std::list).
template <class Urls>
void SortHttpsFirst(Urls& urls) {
    std::stable_partition(urls.begin(), urls.end(),
                          [](const std::u16string& url) { return IsHttps(url); });
}
