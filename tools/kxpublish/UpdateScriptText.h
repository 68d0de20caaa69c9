// The update script text: an INI text with the one section "Install" that the installer
// reads, UTF-8 with CR LF line ends, unsigned (ScriptSigner adds the signature line).
#pragma once

#include <cstdint>
#include <string>

struct ScriptPackage {
    std::string url;
    int64_t size = 0;
    std::string md5;
    std::string sha256;  // optional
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
