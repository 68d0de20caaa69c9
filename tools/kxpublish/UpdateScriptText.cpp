#include "tools/kxpublish/UpdateScriptText.h"

#include "commonlib/crypto/MD5.h"

namespace {

void AddLine(std::string& text, const char* key, const std::string& value) {
    text += key;
    text += "=";
    text += value;
    text += "\r\n";
}

}  // namespace

ScriptPackage DescribePackage(const std::string& url, const std::string& bytes,
                              const std::string& version) {
    ScriptPackage package;
    package.url = url;
    package.size = static_cast<int64_t>(bytes.size());
    package.md5 = MD5(bytes.data(), bytes.size()).hex_digest();
    package.version = version;
    return package;
}

std::string BuildUpdateScript(const ScriptPackage& package) {
    std::string text = "[Install]\r\n";
    AddLine(text, "Url", package.url);
    AddLine(text, "Size", std::to_string(package.size));
    AddLine(text, "Md5", package.md5);
    if (!package.sha256.empty()) {
        AddLine(text, "Sha256", package.sha256);
    }
    AddLine(text, "Version", package.version);
    if (!package.thirdCdnHost.empty()) {
        AddLine(text, "ThirdCDNHost", package.thirdCdnHost);
    }
    if (!package.thirdCdnMinSpeed.empty()) {
        AddLine(text, "ThirdCDNMinSpeed", package.thirdCdnMinSpeed);
    }
    if (!package.sslUrl.empty()) {
        AddLine(text, "SSLUrl", package.sslUrl);
    }
    return text;
}
