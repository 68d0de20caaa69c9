// Block hashes of a package: the SHA-256 of each block of kBlockHashBytes (the last block
// shorter), so a download can check each block as it closes and fetch again only a block that
// came wrong, not the whole file.
//
// The file kxpublish writes beside the package (text, UTF-8, LF line ends, nothing else):
//     kxblockhashes 1
//     block-size 1310720
//     file-size <bytes of the package>
//     <64 lower-case hex digits: SHA-256 of block 0>
//     ... one line per block, ceil(file-size / block-size) lines in all
// "1" is the version of the format; a reader refuses any other, and any other block size.
// Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The block of the hashes, equal to the download engine's block (kDownloadBlockBytes).
inline constexpr int64_t kBlockHashBytes = 1280 * 1024;
// The largest block-hash file taken: enough for a package of 40 GiB.
inline constexpr int64_t kMaxBlockHashFileBytes = 2 * 1024 * 1024;

using BlockDigest = std::array<uint8_t, 32>;

struct BlockHashes {
    int64_t fileSize = 0;
    std::vector<BlockDigest> blocks;

    // The bytes of block index: [index * kBlockHashBytes, min(next block, fileSize)).
    int64_t BlockStart(size_t index) const { return static_cast<int64_t>(index) * kBlockHashBytes; }
    int64_t BlockSize(size_t index) const;
};

// The hashes of bytes, block by block.
BlockHashes HashBlocks(std::string_view bytes);
// The file text of hashes.
std::string FormatBlockHashes(const BlockHashes& hashes);
// The hashes of a file text; nothing, with the reason in error, for a text that is not
// exactly the format above (another version or block size, a count of lines that does not
// match the file size, a malformed line, anything after the last line).
std::optional<BlockHashes> ParseBlockHashes(std::string_view text, std::string& error);
// The SHA-256 of one block's bytes.
BlockDigest DigestOfBlock(const void* bytes, size_t size);
