// The proxy environment variables, read as curl reads them. While any of them is set, the
// choice of proxy is curl's (the desktop is not asked); the engine only needs to know which
// proxy curl takes, to name it and to go direct when it fails. Stateless; any thread that may
// read the environment.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// The value of an environment variable, null when it is not set (std::getenv's contract).
using EnvironmentReader = std::function<const char*(const char* name)>;

// The variables curl reads for its proxy.
inline constexpr const char* kProxyVariables[] = {
    "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

// Whether any of kProxyVariables is set (an empty value counts: curl reads it too).
bool AnyProxyVariableSet(const EnvironmentReader& environment);

// The proxy curl takes for url from these variables: "<scheme>_proxy" in lower case (for any
// scheme but http also in upper case), else all_proxy, else ALL_PROXY; none when no_proxy (else
// NO_PROXY) names the host: "*", the host itself, a domain the host is in (with or without its
// leading dot), or for an IPv4 host an address or network ("10.0.0.0/8"). Empty: direct.
std::string EnvironmentProxyFor(std::string_view url, const EnvironmentReader& environment);
