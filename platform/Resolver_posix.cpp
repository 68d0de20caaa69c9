/*
 * Turns a host name into IPv4 numbers through getaddrinfo, which needs a nul-terminated copy of
 * the view.
 */
#include "platform/Resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace platform {

bool ResolveIpv4(std::string_view host, std::vector<uint32_t>* addresses) {
    // Emptied first, so a failed lookup leaves no addresses from an earlier call.
    addresses->clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_RAW;
    addrinfo* list = nullptr;
    if (::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &list) != 0) {
        return false;
    }
    for (addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            addresses->push_back(ntohl(address->sin_addr.s_addr));
        }
    }
    ::freeaddrinfo(list);
    return !addresses->empty();
}

}  // namespace platform
