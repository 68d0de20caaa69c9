#include "commonlib/http/ProxyEnvironment.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include "platform/AsciiCase.h"

namespace {

std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// A dotted IPv4 address as a number; nothing for any other text.
std::optional<uint32_t> ParseIpv4(std::string_view text) {
    uint32_t address = 0;
    int parts = 0;
    while (parts < 4) {
        size_t digits = 0;
        uint32_t part = 0;
        // Up to four digits are read so that a fourth is noticed and refused below, as in
        // "1234.1.1.1".
        while (digits < text.size() && digits < 4 &&
               std::isdigit(static_cast<unsigned char>(text[digits]))) {
            part = part * 10 + static_cast<uint32_t>(text[digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || part > 255) {
            return std::nullopt;
        }
        address = (address << 8) | part;
        text.remove_prefix(digits);
        if (++parts < 4) {
            if (text.empty() || text.front() != '.') {
                return std::nullopt;
            }
            text.remove_prefix(1);
        }
    }
    return text.empty() ? std::optional<uint32_t>(address) : std::nullopt;
}

// One no_proxy entry against the host: a name matches itself and the names under it; an
// address matches the address or, with "/bits", the network.
bool EntryMatches(std::string_view entry, std::string_view host) {
    if (const std::optional<uint32_t> address = ParseIpv4(host)) {
        const size_t slash = entry.find('/');
        const std::optional<uint32_t> network = ParseIpv4(entry.substr(0, slash));
        int bits = 32;
        if (slash != std::string_view::npos) {
            bits = 0;
            for (char c : entry.substr(slash + 1)) {
                bits = std::isdigit(static_cast<unsigned char>(c)) ? bits * 10 + (c - '0') : 99;
            }
        }
        if (!network || bits < 0 || bits > 32) {
            return false;
        }
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        return (*address & mask) == (*network & mask);
    }
    if (!entry.empty() && entry.back() == '.') {
        entry.remove_suffix(1);
    }
    if (!entry.empty() && entry.front() == '.') {
        entry.remove_prefix(1);
    }
    if (entry.empty() || entry.size() > host.size()) {
        return false;
    }
    const std::string tail = AsciiLower(host.substr(host.size() - entry.size()));
    return tail == AsciiLower(entry) &&
           (entry.size() == host.size() || host[host.size() - entry.size() - 1] == '.');
}

// The star counts only as the whole list. A separator pair such as ", " yields an empty entry,
// which matches nothing.
bool NoProxyNames(std::string_view list, std::string_view host) {
    if (list == "*") {
        return true;
    }
    while (!list.empty()) {
        const size_t end = list.find_first_of(", \t");
        if (EntryMatches(list.substr(0, end), host)) {
            return true;
        }
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    }
    return false;
}

}  // namespace

bool AnyProxyVariableSet(const EnvironmentReader& environment) {
    return std::any_of(std::begin(kProxyVariables), std::end(kProxyVariables),
                       [&environment](const char* name) { return environment(name) != nullptr; });
}

std::string EnvironmentProxyFor(std::string_view url, const EnvironmentReader& environment) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) {
        return {};
    }
    const std::string scheme = AsciiLower(url.substr(0, schemeEnd));
    std::string_view host = url.substr(schemeEnd + 3);
    host = host.substr(0, host.find_first_of(":/?#"));
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }

    const char* noProxy = environment("no_proxy");
    if (!noProxy) {
        noProxy = environment("NO_PROXY");
    }
    if (noProxy && NoProxyNames(noProxy, host)) {
        return {};
    }
    // HTTP_PROXY is never read: in a CGI program a request's "Proxy:" header arrives as that.
    const char* proxy = environment((scheme + "_proxy").c_str());
    if (!proxy && scheme != "http") {
        proxy = environment((Upper(scheme) + "_PROXY").c_str());
    }
    if (!proxy) {
        proxy = environment("all_proxy");
    }
    if (!proxy) {
        proxy = environment("ALL_PROXY");
    }
    return proxy ? std::string(proxy) : std::string();
}
