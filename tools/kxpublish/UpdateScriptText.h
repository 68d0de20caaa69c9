// The update script text: an INI text with the one section "Install" that the installer
// reads, UTF-8 with CR LF line ends, unsigned (ScriptSigner adds the signature line).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ScriptPackage {
    std::string url;
    int64_t size = 0;
    std::string md5;
    std::string sha256;
    std::string version;
    // What the installer checks of the script itself: when it was signed, until when it is
    // taken (UTC times, commonlib/util/UtcTime.h) and for which channel.
    std::string issued;
    std::string expires;
    std::string channel;
    // The block-hash file (commonlib/crypto/BlockHashes.h): its URL, relative to url, and the
    // SHA-256 of its text.
    std::string blockHashes;
    std::string blockHashesSha256;
    // The chunk map (commonlib/delta/ChunkMap.h): its URL, relative to url, and the SHA-256 of
    // its head, which pins the rest.
    std::string chunkMap;
    std::string chunkMapSha256;
    std::string thirdCdnHost;      // optional
    std::string thirdCdnMinSpeed;  // optional
    std::string sslUrl;            // optional
};

inline constexpr int64_t kDefaultScriptDays = 30;
inline constexpr char kReleaseChannel[] = "release";

// The package of these bytes served at url: its size, MD5 and SHA-256, issued at now, taken
// for kDefaultScriptDays on the release channel, with its block-hash file (BlockHashFileText)
// named BlockHashFileName(url) and its chunk map (ChunkMapFileText) named ChunkMapFileName(url)
// beside it; no optional keys.
ScriptPackage DescribePackage(const std::string& url, const std::string& bytes,
                              const std::string& version, int64_t now);

// The block-hash file of a package's bytes, and its name beside the package at url: the last
// component of url's path with ".blockhashes".
std::string BlockHashFileText(const std::string& bytes);
std::string BlockHashFileName(const std::string& url);
// The chunk map of a package's bytes, and its name beside the package at url (".chunkmap").
std::string ChunkMapFileText(const std::string& bytes);
std::string ChunkMapFileName(const std::string& url);
// The SHA-256 of a map's head; empty for bytes that do not begin with a map's header.
std::string ChunkMapHeadSha256(std::string_view map);

// Optional keys (and Issued, Expires, Channel) appear only when their value is not empty.
std::string BuildUpdateScript(const ScriptPackage& package);
