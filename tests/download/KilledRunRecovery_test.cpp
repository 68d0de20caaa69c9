// A run killed after it wrote blocks its resume state does not claim yet: with block hashes the
// next run finds them good in the data file and keeps them, up to the first that fails.
#include <fstream>

#include "commonlib/crypto/BlockHashes.h"
#include "tests/download/DownloadHarness.h"

namespace {

using namespace dltest;

constexpr int64_t kSize = 8 * kBlock + 4321;

class KilledRunRecoveryTest : public DownloadTest {};

TEST_F(KilledRunRecoveryTest, BlocksWrittenAfterTheLastSaveAreKept) {
    const std::string content = Pattern(kSize, 17);
    const BlockHashes hashes = HashBlocks(content);
    struct Row {
        const char* name;
        bool blockHashes;
        int64_t unclaimedGood;  // blocks after the claimed one holding the file's bytes
        int64_t badBlock;       // then one holding wrong bytes and two good ones again (0: none)
        int64_t leastServed;
        int64_t mostServed;
    } rows[] = {
        {"three written blocks, block hashes", true, 3, 0, kSize - 4 * kBlock, kSize - 4 * kBlock},
        {"a bad block after two good ones", true, 2, 1, kSize - 3 * kBlock, kSize - 3 * kBlock},
        {"three written blocks, no block hashes", false, 3, 0, kSize - kBlock, kSize - kBlock},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartRow();
        Serve("/f.bin", content);
        // Block 0 claimed; the blocks after it written but not claimed (the kill came before
        // the next save); the rest never written.
        const int64_t written = (1 + row.unclaimedGood + row.badBlock * 3) * kBlock;
        std::string data = content.substr(0, written) + std::string(kSize - written, '\0');
        if (row.badBlock > 0) {
            data[(1 + row.unclaimedGood) * kBlock + 99] ^= 1;
        }
        std::ofstream(HostPath("dl/file.bin.nvdt"), std::ios::binary) << data;
        WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), kSize, u"hash", {{kBlock, kSize - 1}});
        Add("/f.bin", kSize, u"", u"hash", u"", 0, u"C:\\dl\\file.bin",
            row.blockHashes ? &hashes : nullptr);
        ASSERT_TRUE(WaitForCompletion());
        EXPECT_EQ(0, LastCompletion()->ec);
        EXPECT_TRUE(ReadHost("dl/file.bin") == content) << "wrong bytes";
        EXPECT_GE(BodyBytesServed("/f.bin"), row.leastServed);
        EXPECT_LE(BodyBytesServed("/f.bin"), row.mostServed);
    }
}

}  // namespace
