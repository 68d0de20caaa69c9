/*
 * Resolves the address of a package's block-hash file and later judges the text fetched from it,
 * both against the same PackageDescription, so the SHA-256 that decides whether to ask also
 * decides whether the answer counts.
 */
#include "app/Updater/BlockHashSource.h"

#include "commonlib/crypto/Sha256.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/UrlUtils.h"

std::u16string BlockHashUrl(const PackageDescription& package) {
    if (package.blockHashes.empty() || !IsSha256Hex(WideToUtf8(package.blockHashesSha256))) {
        return {};
    }
    return ResolveUrl(package.url, package.blockHashes);
}

std::string CheckBlockHashFile(const std::string& body, const PackageDescription& package) {
    // Hashing comes before parsing, so only the text the script names reaches the parser. Both
    // sides are lowered because the script may spell its digits in capitals.
    if (ToLowerWide(Utf8ToWide(Sha256Hex(body))) != ToLowerWide(package.blockHashesSha256)) {
        return "block hashes refused: not the file the script names (BlockHashesSha256)";
    }
    std::string error;
    const std::optional<BlockHashes> hashes = ParseBlockHashes(body, error);
    if (!hashes) {
        return "block hashes refused: " + error;
    }
    if (hashes->fileSize != package.size) {
        return "block hashes refused: for a file of " + std::to_string(hashes->fileSize) +
               " bytes, the package has " + std::to_string(package.size);
    }
    return {};
}
