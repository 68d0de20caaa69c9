#include "app/Updater/PackageDescription.h"

#include "commonlib/core/FileEx.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Format.h"
#include "platform/Profile.h"

namespace {

// Write access, others may read, not inherited, create or truncate.
constexpr uint32_t kPackageFileFlags = CFileEx::typeBinary | CFileEx::modeCreate |
                                       CFileEx::modeNoInherit | CFileEx::shareDenyWrite |
                                       CFileEx::modeWrite;
constexpr size_t kValueChars = 2048;
constexpr int32_t kFailureKindSys = 1;

std::string Utf16LeWithBom(std::u16string_view text) {
    std::string bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

std::u16string ReadInstallValue(std::u16string_view path, std::u16string_view key,
                                std::u16string_view defaultValue) {
    return platform::GetProfileString(u"Install", key, defaultValue, path, kValueChars);
}

}  // namespace

std::u16string PackageFilePath(std::u16string_view installDir, int64_t unixSeconds) {
    return FormatWide(u"%s\\kxinstall_%d.ini", installDir,
                      static_cast<int32_t>(static_cast<uint32_t>(unixSeconds)));
}

bool WriteAndReadPackage(std::u16string_view path, std::string_view body,
                         PackageDescription& package, int32_t& failureKind, int32_t& failureCode) {
    CFileEx file;
    CFileExException openError;
    if (!file.Open(path, kPackageFileFlags, &openError)) {
        failureKind = kFailureKindSys;
        failureCode = openError.code();
        LOG(LOG_ERROR, u"package file open failed:%s err:%d", path, failureCode);
        return false;
    }
    try {
        std::string bytes = Utf16LeWithBom(Utf8ToWide(body));
        file.Seek(0, 0);
        file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        file.Flush();
        file.Close();
    } catch (const CFileExException& e) {
        failureKind = kFailureKindSys;
        failureCode = e.code();
        file.Abort();
        LOG(LOG_ERROR, u"package file write failed:%s err:%d", path, failureCode);
        return false;
    }

    package.url = ReadInstallValue(path, u"Url", u"");
    package.murl = ReadInstallValue(path, u"murl", u"");
    package.size = WideToInt64(ReadInstallValue(path, u"Size", u""));
    package.md5 = ReadInstallValue(path, u"Md5", u"");
    package.sha256 = ReadInstallValue(path, u"Sha256", u"");
    package.version = ReadInstallValue(path, u"Version", u"");
    package.thirdCdnHost = ReadInstallValue(path, u"ThirdCDNHost", u"");
    package.thirdCdnMinSpeed = WideToInt64(ReadInstallValue(path, u"ThirdCDNMinSpeed", u"0"));
    package.sslUrl = ReadInstallValue(path, u"SSLUrl", u"");
    if (!package.sslUrl.empty()) {
        package.url = package.sslUrl;
    }
    return true;
}
