// The block-hash file: what kxpublish writes is what the reader takes, and nothing else is.
#include "commonlib/crypto/BlockHashes.h"

#include <gtest/gtest.h>

#include <string>

#include "commonlib/crypto/Sha256.h"

namespace {

// Fills the package with a pattern that repeats after 251 bytes: 0, 131, 11 and so on. The block
// size 1310720 isn't a multiple of 251, so the second full block starts at another point of the
// pattern and hashes differently from the first.
std::string Package(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 131 % 251);
    }
    return bytes;
}

TEST(BlockHashes, EachBlockIsTheSha256OfItsBytesAndTheTextRoundTrips) {
    // Covers no block, a block of one byte, exactly one block, and two blocks with a rest of 7
    // bytes.
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{kBlockHashBytes}, size_t{kBlockHashBytes} * 2 + 7}) {
        SCOPED_TRACE(size);
        const std::string package = Package(size);
        const BlockHashes hashes = HashBlocks(package);
        // Division rounded up: these sizes give 0, 1, 1 and 3 blocks.
        ASSERT_EQ((size + kBlockHashBytes - 1) / kBlockHashBytes, hashes.blocks.size());
        const std::string text = FormatBlockHashes(hashes);
        for (size_t i = 0; i < hashes.blocks.size(); ++i) {
            const std::string block = package.substr(static_cast<size_t>(hashes.BlockStart(i)),
                                                     static_cast<size_t>(hashes.BlockSize(i)));
            // The search ignores the position of the digest; the order is covered by comparing the
            // parsed blocks below.
            EXPECT_NE(std::string::npos, text.find(Sha256Hex(block) + "\n")) << i;
        }
        std::string error;
        const std::optional<BlockHashes> read = ParseBlockHashes(text, error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(hashes.fileSize, read->fileSize);
        EXPECT_EQ(hashes.blocks, read->blocks);
    }
}

TEST(BlockHashes, RefusesEveryOtherText) {
    const std::string good = FormatBlockHashes(HashBlocks(Package(kBlockHashBytes + 5)));
    const std::string header = "kxblockhashes 1\nblock-size 1310720\n";
    // 64 digits and a line end, which is why the row "one line short" cuts 65 characters.
    const std::string line = Sha256Hex("x") + "\n";
    // Most rows change one detail of a valid text. substr(15) removes "kxblockhashes 1".
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"another version", "kxblockhashes 2" + good.substr(15)},
        {"another block size",
         "kxblockhashes 1\nblock-size 1048576\n" + good.substr(header.size())},
        {"one line short", good.substr(0, good.size() - 65)},
        {"one line more", good + line},
        {"no last line end", good.substr(0, good.size() - 1)},
        {"CR LF line ends", header + "file-size 1\r\n" + line},
        {"upper-case digits", header + "file-size 1\n" + std::string(64, 'A') + "\n"},
        {"a short digest", header + "file-size 1\n" + line.substr(2)},
        {"a negative size", header + "file-size -1\n"},
        {"a size no text can hold", header + "file-size 999999999999999999\n" + line},
        {"too long", good + std::string(kMaxBlockHashFileBytes, '\n')},
        {"empty", ""},
    };
    for (const auto& row : rows) {
        // Declared inside the loop, so a message left by an earlier row can't satisfy the check.
        std::string error;
        EXPECT_FALSE(ParseBlockHashes(row.text, error)) << row.name;
        EXPECT_FALSE(error.empty()) << row.name;
    }
    std::string error;
    // The counterpart to the refusals: the header itself is valid, and size 0 needs no digest
    // line.
    EXPECT_TRUE(ParseBlockHashes(header + "file-size 0\n", error)) << error;
}

}  // namespace
