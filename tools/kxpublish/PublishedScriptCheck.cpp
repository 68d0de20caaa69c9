/*
 * Checks a signed update script, and optionally the package and the files published with it,
 * stopping at the first failing stage. CheckPublishedScript verifies the signature before it reads
 * a value, so all later comparisons rest on signed text. Values come through InstallValue, which
 * scans the script afresh on each call and keeps no state. Missing or malformed keys are gathered
 * into one result, while the package checks return one failure at a time. The block-hash file and
 * the chunk map are compared only when the script names them, first with their pinned digest and
 * then with data recomputed from the package.
 */
#include "tools/kxpublish/PublishedScriptCheck.h"

#include <vector>

#include "commonlib/crypto/BlockHashes.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/ScriptSignature.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/delta/ChunkMap.h"
#include "commonlib/util/UtcTime.h"
#include "platform/AsciiCase.h"
#include "tools/kxpublish/UpdateScriptText.h"

namespace {

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    // The last non-blank position is at or after first, because a non-blank character is known to
    // exist. For " ab " first is 1 and last is 2, so the length is 2 - 1 + 1 = 2.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Up to 18 digits, so the number fits a 64-bit size.
bool IsDecimal(std::string_view text) {
    return !text.empty() && text.size() <= 18 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

PublishCheckResult Fail(int exitCode, std::string message) {
    return {exitCode, std::move(message)};
}

// A file the script names, under the name key gives, that is not beside the package.
PublishCheckResult NotBeside(int exitCode, const char* file, std::string_view script,
                             const char* key) {
    return Fail(exitCode, std::string("the ") + file + " the script names (" +
                              InstallValue(script, key) + ") is not beside the package");
}

// The block-hash file against the SHA-256 the script pins and against the package's blocks.
PublishCheckResult CheckBlockHashes(std::string_view script, std::string_view package,
                                    const std::optional<std::string>& blockHashes) {
    if (!blockHashes) {
        return NotBeside(kPublishBlockHashes, "block-hash file", script, "BlockHashes");
    }
    // The digest is compared before parsing, so a file other than the pinned one is reported as
    // such and not as unreadable. The pin is lower-cased so that a script may write it in either
    // case.
    if (Sha256Hex(*blockHashes) != AsciiLower(InstallValue(script, "BlockHashesSha256"))) {
        return Fail(kPublishBlockHashes,
                    "block-hash file differs from the script's BlockHashesSha256");
    }
    std::string error;
    const std::optional<BlockHashes> hashes = ParseBlockHashes(*blockHashes, error);
    if (!hashes) {
        return Fail(kPublishBlockHashes, "block-hash file unreadable: " + error);
    }
    const BlockHashes actual = HashBlocks(package);
    // The sizes must agree before the loop below, which counts over the package's blocks but also
    // indexes the parsed ones: it relies on equal file sizes giving equal block counts.
    if (hashes->fileSize != actual.fileSize) {
        return Fail(kPublishBlockHashes, "block-hash file is for a file of " +
                                             std::to_string(hashes->fileSize) + " bytes");
    }
    for (size_t i = 0; i < actual.blocks.size(); ++i) {
        if (hashes->blocks[i] != actual.blocks[i]) {
            return Fail(kPublishBlockHashes,
                        "block-hash file differs from the package at block " + std::to_string(i));
        }
    }
    return {kPublishOk, "block hashes match"};
}

// The chunk map against the head SHA-256 the script pins and against the package's chunks.
PublishCheckResult CheckChunkMap(std::string_view script, const std::string& package,
                                 const std::optional<std::string>& chunkMap) {
    if (!chunkMap) {
        return NotBeside(kPublishChunkMap, "chunk map", script, "ChunkMap");
    }
    // A map whose header can't be read, or that is shorter than its head, gives an empty digest
    // here. That differs from the pin, which has already passed IsSha256Hex, so such a map is
    // reported as a differing head.
    if (ChunkMapHeadSha256(*chunkMap) != AsciiLower(InstallValue(script, "ChunkMapSha256"))) {
        return Fail(kPublishChunkMap, "chunk map head differs from the script's ChunkMapSha256");
    }
    std::string error;
    if (!ParseChunkMap(*chunkMap, error)) {
        return Fail(kPublishChunkMap, "chunk map unreadable: " + error);
    }
    // The pinned digest covers only the head, so the entries after it are checked by building the
    // map again from the package and comparing all bytes. This needs ChunkMapFileText to give the
    // same text for the same package.
    if (*chunkMap != ChunkMapFileText(package)) {
        return Fail(kPublishChunkMap, "chunk map is not the package's");
    }
    return {kPublishOk, "chunk map matches"};
}

}  // namespace

std::string InstallValue(std::string_view script, std::string_view key) {
    bool inInstall = false;
    size_t start = 0;
    while (start < script.size()) {
        size_t end = script.find('\n', start);
        if (end == std::string_view::npos) {
            end = script.size();
        }
        const std::string_view line = Trim(script.substr(start, end - start));
        // Moves on before the line is examined, so the continue below can't loop forever. After a
        // last line without a newline, start is one past the size and the loop ends.
        start = end + 1;
        // Each section line switches the flag on or off, so a second [Install] section is searched
        // as well. The name is matched without regard to case.
        if (line.starts_with('[')) {
            inInstall = AsciiLower(line) == "[install]";
            continue;
        }
        // Splits at the first equals sign only, so a value may hold more of them: "Url = x?a=b"
        // gives the key "Url" and the value "x?a=b". A key with nothing after the sign returns
        // empty, just like an absent key.
        const size_t equals = line.find('=');
        if (inInstall && equals != std::string_view::npos &&
            AsciiLower(Trim(line.substr(0, equals))) == AsciiLower(key)) {
            return std::string(Trim(line.substr(equals + 1)));
        }
    }
    return {};
}

PublishCheckResult CheckPublishedScript(std::string_view script, std::string_view publicKey,
                                        const std::optional<std::string>& package,
                                        const BesidePackage& beside) {
    const ScriptVerdict verdict = VerifyScriptSignature(script, publicKey);
    // A missing key and a malformed one share an exit code and a text, as both mean that no
    // signature could be judged.
    switch (verdict) {
        case ScriptVerdict::kNoKeyConfigured:
        case ScriptVerdict::kBadPublicKey:
            return Fail(kPublishUsage,
                        "public key unusable: " +
                            std::string(ScriptVerdictText(ScriptVerdict::kBadPublicKey)));
        case ScriptVerdict::kUnsigned:
            return Fail(kPublishUnsigned,
                        "script not signed: " + std::string(ScriptVerdictText(verdict)));
        case ScriptVerdict::kBadSignature:
            return Fail(kPublishBadSignature,
                        "signature refused: the script was changed after signing or was "
                        "signed with another key");
        case ScriptVerdict::kValid:
            break;
    }
    const std::string size = InstallValue(script, "Size");
    const std::string md5 = AsciiLower(InstallValue(script, "Md5"));
    const std::string sha256 = AsciiLower(InstallValue(script, "Sha256"));
    std::vector<std::string> missing;
    if (InstallValue(script, "Url").empty()) {
        missing.push_back("Url");
    }
    // This test also protects the std::stoull call further down, which would throw on text without
    // digits or on a number too large.
    if (!IsDecimal(size)) {
        missing.push_back("Size");
    }
    // Only the length is tested. A value of 32 characters that are not hex digits passes here and
    // fails later as an MD5 mismatch, if a package is given.
    if (md5.size() != 32) {
        missing.push_back("Md5");
    }
    if (InstallValue(script, "Version").empty()) {
        missing.push_back("Version");
    }
    if (!IsSha256Hex(sha256)) {
        missing.push_back("Sha256");
    }
    // Checks only that the time parses; it is not compared with the clock.
    if (!ParseUtcTime(InstallValue(script, "Expires"))) {
        missing.push_back("Expires");
    }
    if (InstallValue(script, "Channel").empty()) {
        missing.push_back("Channel");
    }
    // The name decides whether the pair is needed: a name without a proper digest is incomplete,
    // while a digest without a name is ignored. The chunk map follows the same rule.
    const bool namesBlockHashes = !InstallValue(script, "BlockHashes").empty();
    if (namesBlockHashes && !IsSha256Hex(InstallValue(script, "BlockHashesSha256"))) {
        missing.push_back("BlockHashesSha256");
    }
    const bool namesChunkMap = !InstallValue(script, "ChunkMap").empty();
    if (namesChunkMap && !IsSha256Hex(InstallValue(script, "ChunkMapSha256"))) {
        missing.push_back("ChunkMapSha256");
    }
    if (!missing.empty()) {
        std::string names;
        for (const std::string& name : missing) {
            names += (names.empty() ? "" : ", ") + name;
        }
        return Fail(kPublishIncomplete, "script incomplete: missing or malformed " + names);
    }
    // Without a package the files in beside are not looked at either, even when the script names
    // them.
    if (!package) {
        return {kPublishOk, "script signature valid"};
    }
    // The order of these checks fixes the exit code: a truncated package fails all three
    // comparisons but is reported as a size mismatch.
    if (package->size() != std::stoull(size)) {
        return Fail(kPublishSizeMismatch, "package is " + std::to_string(package->size()) +
                                              " bytes, the script says " + size);
    }
    if (MD5(package->data(), package->size()).hex_digest() != md5) {
        return Fail(kPublishMd5Mismatch, "package MD5 differs from the script's Md5");
    }
    if (Sha256Hex(*package) != sha256) {
        return Fail(kPublishSha256Mismatch, "package SHA-256 differs from the script's Sha256");
    }
    std::string matched = "script signature valid; package matches Size, Md5, Sha256";
    if (namesBlockHashes) {
        const PublishCheckResult blocks = CheckBlockHashes(script, *package, beside.blockHashes);
        if (blocks.exitCode != kPublishOk) {
            return blocks;
        }
        matched += ", the block hashes";
    }
    if (namesChunkMap) {
        const PublishCheckResult chunks = CheckChunkMap(script, *package, beside.chunkMap);
        if (chunks.exitCode != kPublishOk) {
            return chunks;
        }
        matched += ", the chunk map";
    }
    return {kPublishOk, matched};
}
