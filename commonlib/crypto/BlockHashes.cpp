/*
 * Computes a SHA-256 for each fixed-size block of a byte sequence and converts the list to and
 * from a strict text form. Formatting writes three header lines and then one hex line per block.
 * Parsing walks the same order with one position that each line read moves forward, and stops at
 * the first deviation with a reason. The block count is derived from the file size, so the size
 * line must be read before the block lines.
 */
#include "commonlib/crypto/BlockHashes.h"

#include <openssl/evp.h>

#include <algorithm>

namespace {

constexpr std::string_view kMagicLine = "kxblockhashes 1";
constexpr std::string_view kBlockSizeKey = "block-size ";
constexpr std::string_view kFileSizeKey = "file-size ";
constexpr char kHexDigits[] = "0123456789abcdef";

// The next line of text from pos (without its LF), pos moved past the LF; nothing when no LF
// ends it.
std::optional<std::string_view> NextLine(std::string_view text, size_t& pos) {
    // The LF is required even on the last line, so a text cut off in its final line is refused. A
    // CR stays in the returned line and makes the later comparison or digit check fail.
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    return line;
}

// A decimal number of at most 18 digits after key; nothing for anything else.
std::optional<int64_t> NumberAfter(std::string_view line, std::string_view key) {
    if (!line.starts_with(key)) {
        return std::nullopt;
    }
    const std::string_view digits = line.substr(key.size());
    // Eighteen digits stay below 10^18, so neither the loop below nor rounding up to whole blocks
    // in ParseBlockHashes can overflow int64_t. Signs and spaces are refused; leading zeros are
    // accepted.
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// The value 0 to 15 of a lower-case hex digit, -1 for anything else, upper case included. The
// search stops at 16 so that the array's terminating zero never counts as a digit.
int HexValue(char c) {
    const char* at = std::find(kHexDigits, kHexDigits + 16, c);
    return at == kHexDigits + 16 ? -1 : static_cast<int>(at - kHexDigits);
}

std::optional<BlockDigest> DigestOfHex(std::string_view hex) {
    if (hex.size() != 64) {
        return std::nullopt;
    }
    BlockDigest digest{};
    for (size_t i = 0; i < digest.size(); ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        digest[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return digest;
}

// Lets the parser set the reason and return nothing in one statement; error is left untouched when
// parsing succeeds.
std::optional<BlockHashes> Refuse(std::string& error, std::string why) {
    error = std::move(why);
    return std::nullopt;
}

}  // namespace

// Index must be below the number of blocks. With a file of 3000000 bytes, block 2 starts at
// 2621440 and has 378560 bytes; a larger index would give a negative size.
int64_t BlockHashes::BlockSize(size_t index) const {
    return std::min(kBlockHashBytes, fileSize - BlockStart(index));
}

BlockDigest DigestOfBlock(const void* bytes, size_t size) {
    BlockDigest digest{};
    unsigned int length = 0;
    EVP_Digest(bytes, size, digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

BlockHashes HashBlocks(std::string_view bytes) {
    BlockHashes hashes;
    hashes.fileSize = static_cast<int64_t>(bytes.size());
    // Empty input never enters the loop and gives file size 0 with no blocks, which formats and
    // parses back as the header alone.
    for (size_t start = 0; start < bytes.size(); start += kBlockHashBytes) {
        const size_t size = std::min<size_t>(kBlockHashBytes, bytes.size() - start);
        hashes.blocks.push_back(DigestOfBlock(bytes.data() + start, size));
    }
    return hashes;
}

std::string FormatBlockHashes(const BlockHashes& hashes) {
    std::string text = std::string(kMagicLine) + "\n" + std::string(kBlockSizeKey) +
                       std::to_string(kBlockHashBytes) + "\n" + std::string(kFileSizeKey) +
                       std::to_string(hashes.fileSize) + "\n";
    for (const BlockDigest& digest : hashes.blocks) {
        for (uint8_t byte : digest) {
            text += kHexDigits[byte >> 4];
            text += kHexDigits[byte & 15];
        }
        text += '\n';
    }
    return text;
}

std::optional<BlockHashes> ParseBlockHashes(std::string_view text, std::string& error) {
    if (static_cast<int64_t>(text.size()) > kMaxBlockHashFileBytes) {
        return Refuse(error, "longer than " + std::to_string(kMaxBlockHashFileBytes) + " bytes");
    }
    size_t pos = 0;
    // A missing line compares unequal to the expected text, so an empty file is refused here too.
    if (NextLine(text, pos) != kMagicLine) {
        return Refuse(error, "not a block-hash file of version 1");
    }
    const std::optional<std::string_view> blockLine = NextLine(text, pos);
    if (!blockLine || NumberAfter(*blockLine, kBlockSizeKey) != kBlockHashBytes) {
        return Refuse(error, "block size is not " + std::to_string(kBlockHashBytes));
    }
    const std::optional<std::string_view> sizeLine = NextLine(text, pos);
    const std::optional<int64_t> fileSize =
        sizeLine ? NumberAfter(*sizeLine, kFileSizeKey) : std::nullopt;
    if (!fileSize) {
        return Refuse(error, "no file size");
    }
    BlockHashes hashes;
    hashes.fileSize = *fileSize;
    // Rounds up: 1310721 bytes need 2 blocks, 1310720 need 1 and 0 need none.
    const int64_t count = (*fileSize + kBlockHashBytes - 1) / kBlockHashBytes;
    // The text is capped, so a file size naming more blocks than it can hold ends here.
    if (count > static_cast<int64_t>(text.size() - pos) / 65) {
        // Each block line takes 65 bytes, 64 digits and the LF. Checking this first keeps the
        // reservation below bounded by the text's real length, not by the number it claims.
        return Refuse(error, "fewer block lines than the file size needs");
    }
    hashes.blocks.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const std::optional<std::string_view> line = NextLine(text, pos);
        const std::optional<BlockDigest> digest = line ? DigestOfHex(*line) : std::nullopt;
        if (!digest) {
            return Refuse(error, "block line " + std::to_string(i) + " is not 64 hex digits");
        }
        hashes.blocks.push_back(*digest);
    }
    // Surplus block lines or a trailing blank line end here.
    if (pos != text.size()) {
        return Refuse(error, "more after the last block line");
    }
    return hashes;
}
