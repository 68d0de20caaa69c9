// Mirrors that send the right status, headers and length but wrong bytes, against a download
// given its block hashes: a bad block is fetched again, a source that keeps sending bad ones
// is dropped, and a data file damaged between runs is repaired when it resumes.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "commonlib/crypto/BlockHashes.h"
#include "commonlib/download/DownloadTask.h"
#include "tests/download/DownloadHarness.h"

namespace {

using dltest::kBlock;
using dltest::LastCompletion;
using dltest::Pattern;

constexpr int64_t kSize = 8 * kBlock + 777;
// Every answer of a lying mirror has this body byte and the next inverted.
const FaultSpec kFlip{.flipAt = 5000, .flipBytes = 2};

using LyingMirrorTest = dltest::DownloadTest;

struct LiarRow {
    const char* name;
    bool liars[3];         // which of 127.0.0.1, .2, .3 flip bytes in every answer
    const char* spareIps;  // the download's other sources
    bool withHashes;
    bool hashesOfAnotherSize;
    int32_t ec;
    bool rightBytes;     // the finished file is the served one
    const char* record;  // a task record line that must be there ("" for none)
    // Body bytes of all mirrors together at most (0: no bound). The servers count what they
    // wrote to the socket, bytes a cut run never read included, so under load the waste of a
    // healthy download reaches half the file: the bounds say only that no block is fetched
    // over and over. The bench measures the waste itself.
    int64_t mostServed;
};

TEST_F(LyingMirrorTest, ALyingMirrorCostsBlocksNotTheDownload) {
    const LiarRow rows[] = {
        {"one of three lies",
         {false, false, true},
         "127.0.0.2;127.0.0.3",
         true,
         false,
         kTaskDone,
         true,
         "block ",
         3 * kSize},
        {"the only source lies",
         {true, false, false},
         "",
         true,
         false,
         kTaskBlockHashFailed,
         false,
         "源失败",
         0},
        {"one of three lies, no hashes",
         {false, false, true},
         "127.0.0.2;127.0.0.3",
         false,
         false,
         kTaskDone,
         false,
         "",
         0},
        {"one of three lies, hashes of another file size",
         {false, false, true},
         "127.0.0.2;127.0.0.3",
         true,
         true,
         kTaskDone,
         false,
         "",
         0},
        {"no one lies",
         {false, false, false},
         "127.0.0.2;127.0.0.3",
         true,
         false,
         kTaskDone,
         true,
         "",
         2 * kSize},
    };
    const std::string content = Pattern(kSize, 61);
    const BlockHashes hashes = HashBlocks(content);
    const BlockHashes otherSize = HashBlocks(content.substr(0, kSize - 1));
    for (const LiarRow& row : rows) {
        SCOPED_TRACE(row.name);
        StartRow();
        Serve("/f.bin", content);
        for (int i = 0; i < 3; ++i) {
            if (row.liars[i]) {
                m_servers[i]->AddFault("/f.bin", kFlip, -1);
            }
        }
        const dltest::TaskRecords records;
        const BlockHashes* given = !row.withHashes           ? nullptr
                                   : row.hashesOfAnotherSize ? &otherSize
                                                             : &hashes;
        Add("/f.bin", kSize, Utf8ToWide(row.spareIps), u"hash", u"", 0, u"C:\\dl\\file.bin", given);
        // A lone liar must end the task rather than fetch its blocks for ever.
        ASSERT_TRUE(WaitForCompletion(60000));
        EXPECT_EQ(row.ec, LastCompletion()->ec);
        if (row.ec == kTaskDone) {
            EXPECT_EQ(row.rightBytes, ReadHost("dl/file.bin") == content);
        }
        EXPECT_TRUE(records.Has(row.record)) << row.record;
        if (row.mostServed > 0) {
            EXPECT_LE(BodyBytesServed("/f.bin"), row.mostServed);
        }
    }
}

TEST_F(LyingMirrorTest, TheLiarIsDroppedAfterTwoBadBlocks) {
    const std::string content = Pattern(kSize, 62);
    const BlockHashes hashes = HashBlocks(content);
    Serve("/f.bin", content);
    // The good mirrors paced so the fast liar is asked more than once: every block is checked
    // before the file is called done, so its second bad block always is.
    for (int i = 0; i < 2; ++i) {
        m_servers[i]->AddFault("/f.bin", FaultSpec{.bytesPerSecond = 2 << 20}, -1);
    }
    m_servers[2]->AddFault("/f.bin", kFlip, -1);
    const dltest::TaskRecords records;
    Add("/f.bin", kSize, u"127.0.0.2;127.0.0.3", u"hash", u"", 0, u"C:\\dl\\file.bin", &hashes);
    ASSERT_TRUE(WaitForCompletion(60000));
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
    EXPECT_TRUE(records.Has("源失败")) << "the liar was not dropped";
    EXPECT_TRUE(records.Has("hash mismatch")) << "no cause in the drop";
}

TEST_F(LyingMirrorTest, ABlockLeftToAnotherSourceIsTakenByIt) {
    // The main mirror spoils its first answer, the whole of a one-block file; the spare, idle
    // behind it, must take the block the main mirror now leaves to others.
    const std::string content = Pattern(kBlock, 64);
    const BlockHashes hashes = HashBlocks(content);
    Serve("/f.bin", content);
    m_servers[0]->AddFault("/f.bin", kFlip, 1);
    Add("/f.bin", kBlock, u"127.0.0.2", u"hash", u"", 0, u"C:\\dl\\file.bin", &hashes);
    ASSERT_TRUE(WaitForCompletion(30000));
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
}

// The only mirror answers every range with a Content-Range elsewhere than asked: it is asked
// for a range once, then read as one stream from byte 0, and not asked for its tail by a
// range that it would shift again.
TEST_F(LyingMirrorTest, ALoneMirrorWhoseRangesAreOffIsReadAsOneStreamAtOnce) {
    const struct {
        const char* name;
        int64_t shift;
    } rows[] = {{"64 KiB back", -65536}, {"100 bytes on", 100}, {"64 KiB on", 65536}};
    const std::string content = Pattern(kSize, 65);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StartRow();
        Serve("/f.bin", content);
        m_servers[0]->AddFault("/f.bin", FaultSpec{.rangeStartShift = row.shift}, -1);
        Add("/f.bin", kSize);
        ASSERT_TRUE(WaitForCompletion(60000));
        EXPECT_EQ(0, LastCompletion()->ec);
        EXPECT_TRUE(ReadHost("dl/file.bin") == content);
        const std::vector<std::string> ranges = dltest::Ranges(*m_servers[0], "/f.bin");
        ASSERT_FALSE(ranges.empty());
        EXPECT_EQ("bytes=0-" + std::to_string(kSize - 1), ranges.front());
        EXPECT_EQ(1, std::count_if(ranges.begin(), ranges.end(),
                                   [](const std::string& range) { return !range.empty(); }));
    }
}

struct DamageRow {
    const char* name;
    RangeList gaps;     // the meta file's gaps
    int64_t damagedAt;  // garbage written into the data file here
    bool withHashes;
    bool rightBytes;
};

TEST_F(LyingMirrorTest, ADataFileDamagedBetweenRunsIsRepairedOnResume) {
    const DamageRow rows[] = {
        {"complete but not renamed, block 3 damaged", {}, 3 * kBlock + 100, true, true},
        {"half done, block 1 damaged", {{4 * kBlock + 10, kSize - 1}}, kBlock + 5, true, true},
        {"half done, the partial block's written part damaged",
         {{4 * kBlock + 1000, kSize - 1}},
         4 * kBlock + 10,
         true,
         true},
        {"complete but not renamed, no hashes: stays damaged", {}, 3 * kBlock + 100, false, false},
    };
    const std::string content = Pattern(kSize, 63);
    const BlockHashes hashes = HashBlocks(content);
    for (const DamageRow& row : rows) {
        SCOPED_TRACE(row.name);
        StartRow();
        Serve("/f.bin", content);
        std::string data = content;
        for (const Range& gap : row.gaps) {
            std::fill(data.begin() + gap.start, data.begin() + gap.end + 1, '\0');
        }
        data.replace(static_cast<size_t>(row.damagedAt), 4, "JUNK");
        std::ofstream(HostPath("dl/file.bin.nvdt"), std::ios::binary) << data;
        dltest::WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), kSize, u"hash", row.gaps);
        Add("/f.bin", kSize, u"", u"hash", u"", 0, u"C:\\dl\\file.bin",
            row.withHashes ? &hashes : nullptr);
        ASSERT_TRUE(WaitForCompletion(60000));
        EXPECT_EQ(0, LastCompletion()->ec);
        EXPECT_EQ(row.rightBytes, ReadHost("dl/file.bin") == content);
        // The repair fetches the damaged block, not the file.
        EXPECT_LE(BodyBytesServed("/f.bin"),
                  kBlock + (row.gaps.empty() ? 0 : row.gaps.front().size()));
    }
}

}  // namespace
