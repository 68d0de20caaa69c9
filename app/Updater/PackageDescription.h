// The package description: the values of the update script's section "Install", read from the
// verified bytes in memory by the rules of the system's INI reader (platform/IniDocument.h), so
// the values mean exactly what those rules make of the text and nothing on disk can change
// them after the signature check.
//
// The body is also written to a short-lived file in the install folder, for the record only:
// UTF-16LE with the byte order mark FF FE, the body as it came (decoded from UTF-8, no
// terminator), created new and never through a link; it is never read back. Deleting it is the
// caller's job, whether or not the write succeeded (DeleteFileRetry with no retry). Any thread;
// no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct PackageDescription {
    std::u16string url;   // already replaced by sslUrl when that is set
    std::u16string murl;  // read, not used
    int64_t size = 0;
    std::u16string md5;
    std::u16string sha256;
    std::u16string version;
    std::u16string thirdCdnHost;
    int64_t thirdCdnMinSpeed = 0;
    std::u16string sslUrl;
    // What the publisher signed about the script itself (ScriptCheck.h).
    std::u16string issued;
    std::u16string expires;
    std::u16string channel;
    // The package's block-hash file: its URL (relative to url or absolute) and the SHA-256 of
    // its text. Older scripts name none.
    std::u16string blockHashes;
    std::u16string blockHashesSha256;
    // The package's chunk map (commonlib/delta/ChunkMap.h), for updates that copy what an older
    // package holds: its URL (relative to url or absolute) and the SHA-256 of its head. Read,
    // not used yet; older scripts name none, and older builds ignore the keys.
    std::u16string chunkMap;
    std::u16string chunkMapSha256;
};

// "<installDir>\kxinstall_<n>.ini", n being the low 32 bits of unixSeconds as a signed
// number. Two replies within one second share the name; each is written and deleted in turn.
std::u16string PackageFilePath(std::u16string_view installDir, int64_t unixSeconds);

// The values of section "Install" of body. A body that is not INI text gives an empty package
// (size 0, min speed 0). Each value is cut to 2047 characters, as the reader's buffer cuts it.
PackageDescription ParsePackage(std::string_view body);

// Writes body into a new file at path. False when the file exists, is a link or cannot be
// created or written: failureKind is then 1 and failureCode the system error code.
bool WritePackageRecord(std::u16string_view path, std::string_view body, int32_t& failureKind,
                        int32_t& failureCode);
