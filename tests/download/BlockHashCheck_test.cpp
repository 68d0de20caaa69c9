// Block checks as the writers feed them: each row is an order in which the bytes of a block
// reach the data file, what the file holds when the block closes, and the verdict.
#include "commonlib/download/BlockHashCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Paths.h"
#include "tests/support/BytePattern.h"
#include "tests/support/TempDir.h"

namespace {

// Three blocks: 0 and 1 are full, block 2 has 1000 bytes. Offsets in the rows count from the start
// of the file, not of the block.
constexpr int64_t kSize = 2 * kBlockHashBytes + 1000;
constexpr int64_t kHalf = kBlockHashBytes / 2;

struct Write {
    int64_t offset;
    int64_t size;
    int64_t writer;
    bool spoiled;  // the bytes fed have their first one inverted
};

// The writes are fed in the order listed, and writers is the exact list expected back, in order of
// arrival: with the tail from 3 before the head from 2 it is {3, 2}.
struct CheckRow {
    const char* name;
    size_t block;
    std::vector<Write> writes;
    int64_t damagedAt;  // the data file has this byte inverted (-1: the right bytes); no file: -2
    BlockVerdict verdict;
    std::vector<int64_t> writers;
};

class BlockHashCheckTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetDriveRoots({{u'C', m_dir.path()}}); }

    void WriteDataFile(int64_t damagedAt) const {
        std::string data = m_content;
        if (damagedAt >= 0) {
            // Flipping the lowest bit is enough to change the hash of the block. Any negative
            // value writes the right bytes, so the caller has to catch -2 itself.
            data[static_cast<size_t>(damagedAt)] ^= 1;
        }
        std::ofstream(m_dir.path() + "/f.nvdt", std::ios::binary) << data;
    }

    TempDir m_dir;
    const std::string m_content = dltest::Pattern(kSize, 5);
};

TEST_F(BlockHashCheckTest, BytesInOrderAreJudgedAsWrittenAndTheRestIsReadBack) {
    const int64_t b1 = kBlockHashBytes;
    // In the first row byte 7 of the file is wrong and the verdict is still good, so it must come
    // from the bytes fed. A write at the block's start begins the hash anew; one that lands out of
    // sequence, such as offset 100 after the first half, breaks the run, and the verdict then
    // depends on the file.
    const CheckRow rows[] = {
        {"in order: judged from the bytes written, the file is not read",
         0,
         {{0, kHalf, 1, false}, {kHalf, kBlockHashBytes - kHalf, 1, false}},
         7,
         BlockVerdict::kGood,
         {1}},
        {"in order, one byte wrong",
         0,
         {{0, kBlockHashBytes, 1, true}},
         -1,
         BlockVerdict::kBad,
         {1}},
        {"one write over two blocks",
         1,
         {{b1 - 10, kBlockHashBytes + 10, 2, false}},
         -1,
         BlockVerdict::kGood,
         {2}},
        {"tail first from another source: read back from the file",
         1,
         {{b1 + kHalf, kBlockHashBytes - kHalf, 3, false}, {b1, kHalf, 2, false}},
         -1,
         BlockVerdict::kGood,
         {3, 2}},
        {"tail first, the file's tail wrong",
         1,
         {{b1 + kHalf, kBlockHashBytes - kHalf, 3, false}, {b1, kHalf, 2, false}},
         b1 + kHalf + 9,
         BlockVerdict::kBad,
         {3, 2}},
        {"the last, short block", 2, {{2 * b1, 1000, 1, false}}, -1, BlockVerdict::kGood, {1}},
        {"written again from its start: the second bytes count",
         0,
         {{0, kHalf, 1, true}, {0, kBlockHashBytes, 2, false}},
         -1,
         BlockVerdict::kGood,
         {1, 2}},
        {"written again from inside: read back whole",
         0,
         {{0, kHalf, 1, true}, {100, kBlockHashBytes - 100, 2, false}},
         -1,
         BlockVerdict::kGood,
         {1, 2}},
        {"out of order and no data file",
         0,
         {{kHalf, kBlockHashBytes - kHalf, 1, false}},
         -2,
         BlockVerdict::kUnread,
         {1}},
    };
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes what the row before left, or the row without a data file would find one and not
        // end as kUnread.
        std::filesystem::remove(m_dir.path() + "/f.nvdt");
        if (row.damagedAt != -2) {
            WriteDataFile(row.damagedAt);
        }
        // The hashes come from the right content and the data file is complete before the first
        // write is fed, so a row can make the two disagree.
        CBlockHashCheck check(HashBlocks(m_content));
        for (const Write& w : row.writes) {
            std::string bytes =
                m_content.substr(static_cast<size_t>(w.offset), static_cast<size_t>(w.size));
            if (w.spoiled) {
                bytes[0] ^= 1;
            }
            check.NoteWrite(w.offset, bytes.data(), bytes.size(), w.writer);
        }
        std::vector<int64_t> writers;
        EXPECT_EQ(row.verdict, check.Check(row.block, u"C:\\f.nvdt", writers));
        EXPECT_EQ(row.writers, writers);
        // kUnread counts as not good, just like kBad.
        EXPECT_EQ(row.verdict == BlockVerdict::kGood, check.IsGood(row.block));
    }
}

TEST_F(BlockHashCheckTest, AResumedFileHasItsCompleteBlocksCheckedAndItsPrefixesFed) {
    WriteDataFile(kBlockHashBytes + 3);  // block 1 damaged
    CBlockHashCheck check(HashBlocks(m_content));
    // Block 2 misses its end; blocks 0 and 1 are complete in the meta file.
    const RangeList gaps{{2 * kBlockHashBytes + 500, kSize - 1}};
    // The gap covers the last 500 bytes of block 2, its end included, so that block is not judged
    // here and the list names just the damaged block 1.
    EXPECT_EQ(std::vector<size_t>{1}, check.CheckSaved(gaps, u"C:\\f.nvdt"));
    EXPECT_TRUE(check.IsGood(0));
    EXPECT_FALSE(check.IsGood(1));
    // Block 2's first 500 bytes came from the file: the rest, written in order, finishes it.
    const int64_t rest = 2 * kBlockHashBytes + 500;
    check.NoteWrite(rest, m_content.data() + rest, static_cast<size_t>(kSize - rest), 4);
    // With the file gone a read-back would give kUnread, so kGood below shows that CheckSaved()
    // had already fed the saved 500 bytes into the hash.
    std::filesystem::remove(m_dir.path() + "/f.nvdt");  // nothing is read back
    std::vector<int64_t> writers;
    EXPECT_EQ(BlockVerdict::kGood, check.Check(2, u"C:\\f.nvdt", writers));
    // kResumedBytes takes the place of a writer for the bytes found in the file, and comes first
    // because they were fed first.
    EXPECT_EQ((std::vector<int64_t>{CBlockHashCheck::kResumedBytes, 4}), writers);
}

}  // namespace
