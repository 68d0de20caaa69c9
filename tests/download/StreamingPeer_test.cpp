// A peer streams a run of blocks in one request: blocks close as their bytes are written, a
// run can be taken over in part by an idle peer, and a source that dies gives back only what
// it has not written. Against fixture servers on 127.0.0.1 and .2.
#include <set>

#include "tests/download/DownloadHarness.h"

namespace {

using dltest::LastCompletion;
using dltest::Pattern;
using dltest::Ranges;
using dltest::RunningDownloadTest;
using dltest::WriteMeta;

using dltest::kBlock;

// The gap list of the meta file on disk, as the engine would resume from it ({-1, -1} when
// it would not resume from it at all).
RangeList SavedGaps(const std::string& hostPath, int64_t size) {
    std::u16string path;
    CTaskMetaFile meta;
    if (!platform::ToWindowsPath(hostPath, path) || meta.LoadFile(path) != MetaLoad::kLoaded) {
        return {{-1, -1}};
    }
    ResumeState state = DecodeResumeState(meta.value());
    return AcceptResumeState(state, size, u"hash") ? state.gaps : RangeList{{-1, -1}};
}

TEST_F(RunningDownloadTest, AStreamClosesEachBlockItCrossesAndSavesTheMetaFile) {
    const int64_t size = 4000000;
    Serve("/f.bin", Pattern(size, 21));
    FaultSpec stall;  // two blocks and a little more, then the stream stalls
    stall.stallAfter = 2 * kBlock + 1000;
    stall.stallMs = 30000;
    m_servers[0]->AddFault("/f.bin", stall, -1);
    Add("/f.bin", size);
    const RangeList afterTwoBlocks{{2 * kBlock, size - 1}};
    ASSERT_TRUE(platform::RunMessageLoopUntil(
        [&] {
            return Task() && Task()->gaps() == afterTwoBlocks &&
                   Task()->GetCompletedSize() == 2 * kBlock + 1000;
        },
        60000));
    // One request, still open, and what a crash would leave to resume from once the paced
    // save after the blocks came (within about a second): both blocks closed, and at most the
    // written part of the third.
    EXPECT_EQ(std::vector<std::string>{"bytes=0-3999999"}, Ranges(*m_servers[0], "/f.bin"));
    RangeList saved;
    EXPECT_TRUE(platform::RunMessageLoopUntil(
        [&] {
            saved = SavedGaps(HostPath("dl/file.bin.nvdt.nvmt"), size);
            return saved.size() == 1 && saved.front().start >= 2 * kBlock;
        },
        CDownloadTask::kSaveIntervalMs * 3));
    ASSERT_EQ(1u, saved.size());
    EXPECT_GE(saved.front().start, 2 * kBlock);
    EXPECT_LE(saved.front().start, 2 * kBlock + 1000);
    EXPECT_EQ(size - 1, saved.front().end);
    CancelDownloadFile(nullptr, u"C:\\dl\\file.bin");
}

TEST_F(RunningDownloadTest, AMetaFileOfBlockGapsResumesThoseGapsOnly) {
    const int64_t size = 5 * kBlock + 1234;
    const std::string content = Pattern(size, 22);
    Serve("/f.bin", content);
    std::string data = content;
    for (const Range& gap : {Range{kBlock, 2 * kBlock - 1}, Range{3 * kBlock, size - 1}}) {
        data.replace(gap.start, gap.end - gap.start + 1, Pattern(gap.end - gap.start + 1, 99));
    }
    std::ofstream(HostPath("dl/file.bin.nvdt"), std::ios::binary) << data;
    WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), size, u"hash",
              {{kBlock, 2 * kBlock - 1}, {3 * kBlock, size - 1}});
    Add("/f.bin", size);
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
    EXPECT_EQ((std::vector<std::string>{"bytes=1310720-2621439", "bytes=3932160-6554833"}),
              Ranges(*m_servers[0], "/f.bin"));
}

TEST_F(RunningDownloadTest, AnIdlePeerTakesTheFarBlocksOfASlowRunAndTheOwnerStopsThere) {
    const int64_t size = 6 * kBlock;
    const std::string content = Pattern(size, 23);
    Serve("/f.bin", content);
    FaultSpec slow;
    slow.bytesPerSecond = 1000000;
    m_servers[0]->AddFault("/f.bin", slow, -1);
    Add("/f.bin", size, u"127.0.0.2");
    ASSERT_TRUE(WaitForCompletion(120000));
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);

    // Each source starts with half the file; the fast one then takes whole blocks from the
    // end of the slow one's run, which ends where they begin, and at last the rest of the
    // slow one's last block, from a byte on.
    const std::vector<std::string> slowRanges = Ranges(*m_servers[0], "/f.bin");
    const std::vector<std::string> fastRanges = Ranges(*m_servers[1], "/f.bin");
    ASSERT_EQ(std::vector<std::string>{"bytes=0-3932159"}, slowRanges);
    ASSERT_GE(fastRanges.size(), 2u);
    EXPECT_EQ("bytes=3932160-7864319", fastRanges[0]);
    int64_t takenFrom = 3 * kBlock;
    bool inLastBlock = false;
    for (size_t i = 1; i < fastRanges.size(); ++i) {
        long long first = 0, last = 0;
        ASSERT_EQ(2, std::sscanf(fastRanges[i].c_str(), "bytes=%lld-%lld", &first, &last));
        if (first % kBlock != 0) {
            inLastBlock = true;
        } else {
            EXPECT_FALSE(inLastBlock) << "whole blocks taken after the last block was cut";
        }
        if (inLastBlock) {
            EXPECT_EQ(first / kBlock, last / kBlock) << fastRanges[i] << " is not in one block";
        }
        EXPECT_EQ(takenFrom - 1, last) << "each takeover ends where the previous began";
        EXPECT_LT(first, last);
        takenFrom = first;
    }
    // The slow stream ended at the first boundary taken: it did not run to its old end. What
    // it sent past that boundary was in flight when the end moved (paced at 1 MB/s: little).
    EXPECT_EQ(0, m_servers[0]->BytesOfWholeResponses("/f.bin"));
    EXPECT_LE(m_servers[0]->BytesSent("/f.bin"), takenFrom + kBlock);
    EXPECT_EQ(3 * kBlock + (3 * kBlock - takenFrom), m_servers[1]->BytesSent("/f.bin"));
}

TEST_F(RunningDownloadTest, ASourceThatDiesMidRunLeavesOnlyItsUnwrittenBytes) {
    const int64_t size = 4 * kBlock;
    const std::string content = Pattern(size, 24);
    Serve("/f.bin", content);
    FaultSpec cut;  // a block and a little more, then the response ends short
    cut.endAfter = kBlock + 1000;
    FaultSpec refused;
    refused.status = 500;
    m_servers[0]->AddFault("/f.bin", cut, 1);
    m_servers[0]->AddFault("/f.bin", refused, -1);
    FaultSpec slow;  // the other source is still busy with its own run when that happens
    slow.bytesPerSecond = 1000000;
    m_servers[1]->AddFault("/f.bin", slow, -1);
    Add("/f.bin", size, u"127.0.0.2");
    ASSERT_TRUE(WaitForCompletion(120000));
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
    // The dead source's closed block and the bytes after it stay; the other source asks for
    // the rest of its run, and nothing twice.
    const std::vector<std::string> ranges = Ranges(*m_servers[1], "/f.bin");
    EXPECT_EQ((std::set<std::string>{"bytes=2621440-5242879", "bytes=1311720-2621439"}),
              std::set<std::string>(ranges.begin(), ranges.end()));
}

// An answer whose first bytes lie before the range asked for: those bytes are dropped, and
// they are no progress either. Were they counted, the run would end that many bytes early, its
// last bytes never written (a file of zeros there, exit 0).
TEST_F(RunningDownloadTest, BytesDroppedBeforeTheRangeAreNotCountedAsWritten) {
    const int64_t size = 4 * kBlock;
    const std::string content = Pattern(size, 26);
    Serve("/f.bin", content);
    // The address source's first range served 1000 bytes early, as its Content-Range says.
    m_servers[1]->AddFault("/f.bin", FaultSpec{.rangeStartShift = -1000}, 1);
    Add("/f.bin", size, u"127.0.0.2");
    ASSERT_TRUE(WaitForCompletion(60000));
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content) << "wrong bytes";
}

}  // namespace
