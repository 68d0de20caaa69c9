/*
 * Turns the body of an update script into a PackageDescription and can write a copy of that body
 * to disk. ParsePackage works in memory alone: it reads each key through InstallValue, which
 * supplies defaults and limits the length, and then settles which download URL counts.
 * WritePackageRecord encodes the same body for a new file, whose name PackageFilePath can build.
 * The two paths share no state, so a failed write leaves the parsed values as they are.
 */
#include "app/Updater/PackageDescription.h"

#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Format.h"
#include "platform/File.h"
#include "platform/IniDocument.h"

namespace {

// Counts a terminator, so the longest value kept has 2047 characters.
constexpr size_t kValueChars = 2048;
constexpr int32_t kFailureKindSys = 1;

// Writes each unit low byte first by hand, so the result does not depend on the machine's byte
// order: "A" (0x0041) becomes 41 00 after the mark.
std::string Utf16LeWithBom(std::u16string_view text) {
    std::string bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// The default stands in only when GetValue returns false; an empty value that was found stays
// empty.
std::u16string InstallValue(const platform::IniDocument& script, std::u16string_view key,
                            std::u16string_view defaultValue) {
    std::u16string value;
    if (!script.GetValue(u"Install", key, value)) {
        value = defaultValue;
    }
    if (value.size() >= kValueChars) {
        value.resize(kValueChars - 1);
    }
    return value;
}

}  // namespace

// The step through uint32_t keeps the low 32 bits: 2147483648 gives kxinstall_-2147483648.ini.
std::u16string PackageFilePath(std::u16string_view installDir, int64_t unixSeconds) {
    return FormatWide(u"%s\\kxinstall_%d.ini", installDir,
                      static_cast<int32_t>(static_cast<uint32_t>(unixSeconds)));
}

PackageDescription ParsePackage(std::string_view body) {
    const platform::IniDocument script = platform::IniDocument::Parse(body);
    PackageDescription package;
    package.url = InstallValue(script, u"Url", u"");
    package.murl = InstallValue(script, u"murl", u"");
    package.size = WideToInt64(InstallValue(script, u"Size", u""));
    package.md5 = InstallValue(script, u"Md5", u"");
    package.sha256 = InstallValue(script, u"Sha256", u"");
    package.version = InstallValue(script, u"Version", u"");
    package.thirdCdnHost = InstallValue(script, u"ThirdCDNHost", u"");
    package.thirdCdnMinSpeed = WideToInt64(InstallValue(script, u"ThirdCDNMinSpeed", u"0"));
    package.sslUrl = InstallValue(script, u"SSLUrl", u"");
    package.issued = InstallValue(script, u"Issued", u"");
    package.expires = InstallValue(script, u"Expires", u"");
    package.channel = InstallValue(script, u"Channel", u"");
    package.blockHashes = InstallValue(script, u"BlockHashes", u"");
    package.blockHashesSha256 = InstallValue(script, u"BlockHashesSha256", u"");
    package.chunkMap = InstallValue(script, u"ChunkMap", u"");
    package.chunkMapSha256 = InstallValue(script, u"ChunkMapSha256", u"");
    // Must come before the package is handed out, because ChunkMapUrl resolves relative names
    // against url.
    if (!package.sslUrl.empty()) {
        package.url = package.sslUrl;
    }
    return package;
}

// The two failure outputs are set only when the result is false; on success they keep the caller's
// values.
bool WritePackageRecord(std::u16string_view path, std::string_view body, int32_t& failureKind,
                        int32_t& failureCode) {
    // A new file only: creating with O_EXCL also refuses a link planted at the name.
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::Write;
    options.creation = platform::FileCreation::CreateNew;
    uint32_t error = 0;
    const platform::FileHandle file = platform::OpenFile(path, options, error);
    if (file == platform::kInvalidFileHandle) {
        failureKind = kFailureKindSys;
        failureCode = static_cast<int32_t>(error);
        LOG(LOG_ERROR, u"package file open failed:%s err:%d", path, failureCode);
        return false;
    }
    const std::string bytes = Utf16LeWithBom(Utf8ToWide(body));
    size_t written = 0;
    const bool wrote = platform::WriteFile(file, bytes.data(), bytes.size(), written, error);
    uint32_t closeError = 0;
    // The file is closed even after a failed write, so the handle does not leak, and a failed
    // close counts as a failed write. When both fail, the write's error is the one reported.
    const bool closed = platform::CloseFile(file, closeError);
    if (!wrote || !closed) {
        failureKind = kFailureKindSys;
        failureCode = static_cast<int32_t>(wrote ? closeError : error);
        LOG(LOG_ERROR, u"package file write failed:%s err:%d", path, failureCode);
        return false;
    }
    return true;
}
