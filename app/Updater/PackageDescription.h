// The package description: the update script body stored as a short-lived INI file in the
// install folder and read back with the profile-string reader, so the values mean exactly
// what the system's INI rules make of the text.
//
// The file is UTF-16LE with the byte order mark FF FE and holds the body as it came (decoded
// from UTF-8, no terminator). Deleting it is the caller's job, whether or not the write
// succeeded (DeleteFileRetry with no retry). Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct PackageDescription {
    std::u16string url;   // already replaced by sslUrl when that is set
    std::u16string murl;  // read, not used
    int64_t size = 0;
    std::u16string md5;
    std::u16string sha256;  // optional: checked as well as the MD5 when present
    std::u16string version;
    std::u16string thirdCdnHost;
    int64_t thirdCdnMinSpeed = 0;
    std::u16string sslUrl;
};

// "<installDir>\kxinstall_<n>.ini", n being the low 32 bits of unixSeconds as a signed
// number. Two replies within one second share the name; each is written, read and deleted
// in turn.
std::u16string PackageFilePath(std::u16string_view installDir, int64_t unixSeconds);

// Writes body into path (created or truncated) and reads section "Install" from it. False
// when the file cannot be opened or written: failureKind is then 1 and failureCode the
// system error code (or CFileEx's short-write code). A body that is not INI text gives an
// empty package (size 0, min speed 0) and true.
bool WriteAndReadPackage(std::u16string_view path, std::string_view body,
                         PackageDescription& package, int32_t& failureKind, int32_t& failureCode);
