// The update script this host serves when none is given: an INI text with the one section
// "Install" that the installer reads, UTF-8 with CR LF line ends.
#pragma once

#include <cstdint>
#include <string>

struct ScriptPackage {
    std::string url;
    int64_t size = 0;
    std::string md5;
    std::string version;
    std::string thirdCdnHost;      // optional
    std::string thirdCdnMinSpeed;  // optional
    std::string sslUrl;            // optional
};

// The package of these bytes served at url: its size and MD5, no optional keys.
ScriptPackage DescribePackage(const std::string& url, const std::string& bytes,
                              const std::string& version);

// Optional keys appear only when their value is not empty.
std::string BuildUpdateScript(const ScriptPackage& package);
