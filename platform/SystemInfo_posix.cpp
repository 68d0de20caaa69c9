/*
 * Answers questions about the system from three sources: the os-release file, uname, and the
 * network interface and resolver calls. Nothing is cached, so every call reads its source again.
 * The os-release text is parsed into a map that the display name and the server test both query,
 * while the version and 64-bit tests rely on uname alone. The lists returned by getifaddrs and
 * getaddrinfo are freed here after the wanted text has been copied out.
 */
#include "platform/SystemInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/CodePage.h"

namespace platform {
namespace {

// Reads KEY=value lines into a map; a repeated key keeps its last value, and the map is empty when
// neither file opens.
std::map<std::string, std::string> ReadOsRelease() {
    std::map<std::string, std::string> values;
    std::ifstream file("/etc/os-release");
    if (!file) {
        file.open("/usr/lib/os-release");
    }
    std::string line;
    while (file && std::getline(file, line)) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) {
            continue;
        }
        std::string value = line.substr(eq + 1);
        // Quotes are removed only as a matching pair, and before unescaping, so an escaped quote
        // inside the value is not taken for the closing one.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
            value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            // The backslash is dropped and the character after it kept as it is: a\$b becomes a$b.
            // A lone backslash at the end stays.
            if (value[i] == '\\' && i + 1 < value.size()) {
                ++i;
            }
            unescaped.push_back(value[i]);
        }
        values[line.substr(0, eq)] = unescaped;
    }
    return values;
}

}  // namespace

std::u16string GetOSDisplayName() {
    auto release = ReadOsRelease();
    // Looking up a missing key with [] inserts an empty string, so absent and empty values are
    // treated alike.
    if (!release["PRETTY_NAME"].empty()) {
        return Utf8ToWide(release["PRETTY_NAME"]);
    }
    if (!release["NAME"].empty()) {
        std::string name = release["NAME"];
        if (!release["VERSION_ID"].empty()) {
            name += " " + release["VERSION_ID"];
        }
        return Utf8ToWide(name);
    }
    utsname info{};
    if (uname(&info) != 0) {
        return {};
    }
    return Utf8ToWide(std::string(info.sysname) + " " + info.release);
}

bool GetOSVersion(int& major, int& minor) {
    utsname info{};
    int a = 0;
    int b = 0;
    // Both numbers must parse: "6.1.0-18" gives 6 and 1, and the rest is ignored. On failure major
    // and minor keep the values the caller put there.
    if (uname(&info) != 0 || std::sscanf(info.release, "%d.%d", &a, &b) != 2) {
        return false;
    }
    major = a;
    minor = b;
    return true;
}

bool IsServerSystem() {
    auto release = ReadOsRelease();
    std::string variant = release["VARIANT_ID"];
    // A case-sensitive substring test, so a longer variant name containing "server" counts too.
    return variant.find("server") != std::string::npos;
}

bool Is64BitSystem() {
    utsname info{};
    if (uname(&info) != 0) {
        // Without uname, the pointer size of this build decides.
        return sizeof(void*) == 8;
    }
    std::string machine = info.machine;
    // "64" matches x86_64, aarch64 and ppc64le; s390x is 64-bit but lacks those digits, so it is
    // named separately.
    return machine.find("64") != std::string::npos || machine == "s390x";
}

std::string GetFirstMacAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return {};
    }
    std::string result;
    for (ifaddrs* item = list; item && result.empty(); item = item->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read. AF_PACKET entries are the ones that carry the hardware address.
        if (!item->ifa_addr || item->ifa_addr->sa_family != AF_PACKET ||
            !(item->ifa_flags & IFF_UP) || (item->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        auto* link = reinterpret_cast<sockaddr_ll*>(item->ifa_addr);
        if (link->sll_halen != 6) {
            continue;
        }
        bool zero = true;
        for (int i = 0; i < 6; ++i) {
            zero = zero && link->sll_addr[i] == 0;
        }
        if (zero) {
            continue;
        }
        // Twelve digits and the terminating nul.
        char text[13];
        std::snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x", link->sll_addr[0],
                      link->sll_addr[1], link->sll_addr[2], link->sll_addr[3], link->sll_addr[4],
                      link->sll_addr[5]);
        result = text;
    }
    freeifaddrs(list);
    return result;
}

std::string GetHostIPv4Address() {
    char host[256] = {};
    // One byte is held back, so the zeroed buffer stays terminated even if a long name is cut.
    if (gethostname(host, sizeof(host) - 1) != 0) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) {
        return {};
    }
    std::string result;
    for (addrinfo* item = list; item; item = item->ai_next) {
        if (item->ai_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            auto* in = reinterpret_cast<sockaddr_in*>(item->ai_addr);
            // Stops at the first address that can be formatted; text is copied into result before
            // the list is freed.
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) {
                result = text;
                break;
            }
        }
    }
    freeaddrinfo(list);
    return result;
}

}  // namespace platform
