// The way one attempt of a request reaches its server: through which proxy, and who chose it
// (ProxyRoutes.h decides).
#pragma once

#include <string>

struct ProxyRoute {
    // The proxy's URL, its login included (name it with ProxyAuthority); empty: direct.
    std::string proxy;
    // curl chooses from the environment: no proxy option is set, and proxy is what curl takes.
    bool fromEnvironment = false;

    bool operator==(const ProxyRoute&) const = default;
};
