// The release engineer's check of a published update script, and of the package against
// it: the signature first, then the keys the installer needs, then size, MD5 and SHA-256,
// then the block-hash file and the chunk map the script names.
// Each kind of failure has its own exit code (kxpublish verify returns it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum PublishCheckExit {
    kPublishOk = 0,
    kPublishUsage = 2,           // bad arguments, unreadable file, unusable public key
    kPublishUnsigned = 3,        // no signature line at the end
    kPublishBadSignature = 4,    // changed after signing, or signed with another key
    kPublishIncomplete = 5,      // Url, Size, Md5, Sha256, Version, Expires or Channel missing
                                 // or malformed
    kPublishSizeMismatch = 6,    // the package is not Size bytes long
    kPublishMd5Mismatch = 7,     // the package's MD5 differs
    kPublishSha256Mismatch = 8,  // the package's SHA-256 differs
    kPublishBlockHashes = 9,     // the block-hash file is missing, not the one the script
                                 // pins, or not the package's
    kPublishChunkMap = 10,       // the chunk map is missing, not the one the script pins,
                                 // unreadable, or not the package's
};

struct PublishCheckResult {
    int exitCode = kPublishOk;
    std::string message;
};

// The trimmed value of key in section [Install] of an INI text (first occurrence); empty
// when there is none.
std::string InstallValue(std::string_view script, std::string_view key);

// The files published beside the package under the names the script gives them.
struct BesidePackage {
    std::optional<std::string> blockHashes;
    std::optional<std::string> chunkMap;
};

// package: the package's bytes, when it is to be checked too; beside: the files the script
// names as found beside the package (checked with the package).
PublishCheckResult CheckPublishedScript(std::string_view script, std::string_view publicKey,
                                        const std::optional<std::string>& package,
                                        const BesidePackage& beside);
