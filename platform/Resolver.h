// The system's name resolver, for the probes that name a host the way a person types it.
// Blocks the calling thread for as long as the system resolver takes. Any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

// The IPv4 addresses of host (host byte order), in the resolver's order; false when the
// name does not resolve to any.
bool ResolveIpv4(std::string_view host, std::vector<uint32_t>* addresses);

}  // namespace platform
