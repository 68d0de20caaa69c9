// Downloads end to end through the engine, against real servers on three loopback addresses.
#include <set>

#include "commonlib/logger/SourceFailureLog.h"
#include "tests/download/DownloadHarness.h"

namespace {

using dltest::DownloadTest;
using dltest::LastCompletion;
using dltest::Pattern;
using dltest::Ranges;
using dltest::RunningDownloadTest;
using dltest::WriteMeta;

using dltest::kBlock;

TEST_F(DownloadTest, ThreeSourcesShareTheBlocksAndTheFileIsRight) {
    const std::string content = Pattern(3000000);
    Serve("/f.bin", content);
    Add("/f.bin", 3000000, u"127.0.0.2;127.0.0.3");
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(0, LastCompletion()->et);
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
    EXPECT_FALSE(Exists("dl/file.bin.nvdt"));
    EXPECT_FALSE(Exists("dl/file.bin.nvdt.nvmt"));

    // The domain source takes the first block, the two address sources the next two.
    EXPECT_EQ("bytes=0-1310719", Ranges(*m_servers[0], "/f.bin").at(0));
    std::set<std::string> addressBlocks{Ranges(*m_servers[1], "/f.bin").at(0),
                                        Ranges(*m_servers[2], "/f.bin").at(0)};
    EXPECT_EQ((std::set<std::string>{"bytes=1310720-2621439", "bytes=2621440-2999999"}),
              addressBlocks);
    // The pinned requests still name the URL's host.
    EXPECT_EQ("127.0.0.1:" + std::to_string(m_servers[0]->port()),
              m_servers[1]->RequestsFor("/f.bin").at(0).headers.at("host"));
    // On a busy machine a source may take over the end of a slower one's block; what the
    // slower one had on its way then comes twice, but never a whole block.
    EXPECT_GE(BodyBytesServed("/f.bin"), 3000000);
    EXPECT_LT(BodyBytesServed("/f.bin"), 3000000 + kBlock);
}

// Sizes at and around block boundaries, from one, two and three sources: a last block of
// one byte once made every source fail (809).
// One test for each number of sources, so they run side by side.
class BlockBoundaryTest : public DownloadTest, public ::testing::WithParamInterface<int> {};

TEST_P(BlockBoundaryTest, FilesAroundBlockBoundariesDownload) {
    const int64_t sizes[] = {1, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 1, 3 * kBlock - 1};
    const std::u16string spares[] = {u"", u"127.0.0.2", u"127.0.0.2;127.0.0.3"};
    const std::u16string& spare = spares[GetParam() - 1];
    for (const int64_t size : sizes) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        std::filesystem::remove_all(HostPath("dl"));
        std::filesystem::create_directories(HostPath("dl"));
        LastCompletion().reset();
        for (auto& server : m_servers) {
            server->ClearRequests();
        }
        const std::string content = Pattern(static_cast<size_t>(size), 31);
        Serve("/f.bin", content);
        Add("/f.bin", size, spare);
        ASSERT_TRUE(WaitForCompletion());
        EXPECT_EQ(0, LastCompletion()->ec)
            << testing::PrintToString(Ranges(*m_servers[0], "/f.bin"));
        EXPECT_TRUE(ReadHost("dl/file.bin") == content);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, BlockBoundaryTest, ::testing::Values(1, 2, 3));

TEST_F(DownloadTest, AResettingSourceWaitsToRetryWhileTheOthersTakeItsRun) {
    const std::string content = Pattern(3000000, 2);
    Serve("/f.bin", content);
    FaultSpec reset;
    reset.resetAfter = 1000;
    m_servers[1]->AddFault("/f.bin", reset, -1);
    Add("/f.bin", 3000000, u"127.0.0.2;127.0.0.3");
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
    // At most one request and two retries, each continuing after the bytes that had arrived;
    // the others may well finish its run before it is back.
    const auto ranges = Ranges(*m_servers[1], "/f.bin");
    ASSERT_GE(ranges.size(), 1u);
    EXPECT_LE(ranges.size(), 3u);
    for (size_t i = 1; i < ranges.size(); ++i) {
        EXPECT_NE(ranges[i - 1], ranges[i]) << "a retry asked again for bytes that had arrived";
    }
}

// The servers stall after the first request, so the tests can look at a running task.
TEST_F(RunningDownloadTest, ProgressCountsTheReceivedPartOfBlocksInFlight) {
    Serve("/f.bin", Pattern(3000000, 3));
    FaultSpec stall;
    stall.stallAfter = 1000;
    stall.stallMs = 30000;
    m_servers[0]->AddFault("/f.bin", stall, -1);
    Add("/f.bin", 3000000);
    ASSERT_NE(nullptr, Task());
    ASSERT_TRUE(
        platform::RunMessageLoopUntil([&] { return Task()->GetCompletedSize() >= 1000; }, 10000));
    EXPECT_EQ(1000, Task()->GetCompletedSize());
    EXPECT_EQ((RangeList{{0, 2999999}}), Task()->gaps());
    EXPECT_EQ(CDownloadTask::TaskState::kRunning, Task()->state());
    EXPECT_FALSE(Task()->StartTask());  // it runs already
    CancelDownloadFile(nullptr, u"C:\\dl\\file.bin");
    EXPECT_TRUE(Exists("dl/file.bin.nvdt"));
    EXPECT_TRUE(Exists("dl/file.bin.nvdt.nvmt"));
    EXPECT_FALSE(LastCompletion().has_value());  // a cancel calls nothing back
}

TEST_F(RunningDownloadTest, CancelKeepsTheFilesAndTheNextAddResumes) {
    const std::string content = Pattern(3000000, 4);
    Serve("/f.bin", content);
    FaultSpec stall;  // one stream: the first block and a little more, then nothing
    stall.stallAfter = kBlock + 1000;
    stall.stallMs = 30000;
    m_servers[0]->AddFault("/f.bin", stall, -1);
    Add("/f.bin", 3000000);
    ASSERT_TRUE(platform::RunMessageLoopUntil(
        [&] { return Task() && Task()->GetCompletedSize() == kBlock + 1000; }, 60000));
    CancelDownloadFile(nullptr, u"C:\\dl\\file.bin");
    ASSERT_TRUE(Exists("dl/file.bin.nvdt.nvmt"));

    m_servers[0]->ClearFaults();
    m_servers[0]->ClearRequests();
    Add("/f.bin", 3000000);
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
    EXPECT_EQ("bytes=1311720-2999999", Ranges(*m_servers[0], "/f.bin").at(0));
    // The stalled response of the first run may still have been cut off after the cancel,
    // so only whole responses count: the missing bytes, each fetched once.
    EXPECT_EQ(3000000 - kBlock - 1000, m_servers[0]->BytesOfWholeResponses("/f.bin"));
}

// What a failed source leaves: nothing written, a record line, and its end at once: 810 when
// the file on the server has another size, 814 when it sends the file encoded. (A sole
// source's 200 to a range is no bad answer: it streams the file; nor is a 206 whose
// Content-Length is wrong or whose Content-Range is elsewhere: the Content-Range says which
// bytes came.)
struct BadAnswer {
    const char* name;
    FaultSpec fault;
    const char* record;
    int32_t ec;
};

TEST_F(RunningDownloadTest, BadAnswersWriteNothingAndEndWithTheirCause) {
    FaultSpec otherFile;
    otherFile.totalOverride = 5000000;
    const BadAnswer answers[] = {
        {"another file's size", otherFile, "et:3,ec:2010", 810},
        {"the file gzip-encoded", FaultSpec{.gzip = true}, "et:3,ec:3010", 814},
    };
    for (const BadAnswer& answer : answers) {
        SCOPED_TRACE(answer.name);
        StartRow();
        Serve("/f.bin", Pattern(2000000, 5));
        m_servers[0]->AddFault("/f.bin", answer.fault, -1);
        uint32_t now = 1000000;
        SetEngineTickForTesting(EngineTick::kDownloads, [&] { return now; });
        const dltest::TaskRecords records;
        Add("/f.bin", 2000000);
        ASSERT_TRUE(platform::RunMessageLoopUntil(
            [&] { return !Task() || Task()->peers().empty(); }, 60000));
        if (Task()) {
            CDownloadTaskQueue::Instance().OnTimer();  // finds the peer list empty
            now += 10001;
            CDownloadTaskQueue::Instance().OnTimer();
        }
        ASSERT_TRUE(WaitForCompletion());
        EXPECT_EQ(3, LastCompletion()->et);
        EXPECT_EQ(answer.ec, LastCompletion()->ec);
        const std::string data = ReadHost("dl/file.bin.nvdt");
        EXPECT_EQ(std::string(2000000, '\0'), data) << "bytes of a refused answer were written";
        EXPECT_TRUE(Exists("dl/file.bin.nvdt.nvmt"));
        EXPECT_TRUE(records.Has(answer.record)) << answer.record;
    }
}

TEST_F(DownloadTest, AnAddressSourceRedirectedContinuesAtTheTargetWithoutThePin) {
    const std::string content = Pattern(3000000, 6);
    Serve("/f.bin", content);
    FaultSpec redirect;
    redirect.status = 302;
    redirect.location = Url("/f.bin", 2);
    m_servers[1]->AddFault("/f.bin", redirect, -1);
    Add("/f.bin", 3000000, u"127.0.0.2");
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
    EXPECT_EQ(1u, m_servers[1]->RequestsFor("/f.bin").size());
    ASSERT_FALSE(m_servers[2]->RequestsFor("/f.bin").empty());
    EXPECT_EQ("127.0.0.3:" + std::to_string(m_servers[2]->port()),
              m_servers[2]->RequestsFor("/f.bin").at(0).headers.at("host"));
}

TEST_F(RunningDownloadTest, SlowSourcesBringInTheCdnOnceWithTheHostReplacedEverywhere) {
    // The host text also stands in the path: every occurrence is replaced.
    const std::string content = Pattern(3000000, 7);
    const std::string path = "/d/127.0.0.1.bin";
    const std::string cdnPath = "/d/127.0.0.2.bin";
    m_servers[0]->AddFile(path, content);
    m_servers[1]->AddFile(cdnPath, content);
    FaultSpec slow;
    slow.stallAfter = 0;
    slow.stallMs = 2000;
    m_servers[0]->AddFault(path, slow, 1);
    uint32_t now = 5000;
    SetEngineTickForTesting(EngineTick::kDownloads, [&] { return now; });
    Add(path, 3000000, u"", u"hash", u"127.0.0.2", 1000000000);
    ASSERT_NE(nullptr, Task());
    now += 20000;
    CDownloadTaskQueue::Instance().OnTimer();
    EXPECT_TRUE(m_servers[1]->RequestsFor(cdnPath).empty()) << "20 s is not more than 20 s";
    now += 1;
    CDownloadTaskQueue::Instance().OnTimer();
    now += 30000;
    CDownloadTaskQueue::Instance().OnTimer();
    int switches = 0;
    for (auto& line : Task()->taskLog()->lines()) {
        switches += WideToUtf8(line).find("切换为第三方cdn下载源：127.0.0.2") != std::string::npos;
    }
    EXPECT_EQ(1, switches);
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
    EXPECT_FALSE(m_servers[1]->RequestsFor(cdnPath).empty());
}

TEST_F(DownloadTest, WhenEverySourceFailedTheCdnTakesOver) {
    const std::string content = Pattern(2000000, 8);
    m_servers[1]->AddFile("/f.bin", content);
    FaultSpec missing;
    missing.status = 404;
    m_servers[0]->AddFault("/f.bin", missing, -1);
    Add("/f.bin", 2000000, u"", u"hash", u"127.0.0.2");
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
}

TEST_F(DownloadTest, AFailedCdnSourceIsReportedWithTheStatisticsOfTheDownload) {
    FaultSpec missing;
    missing.status = 404;
    m_servers[0]->AddFault("/f.bin", missing, -1);
    m_servers[1]->AddFault("/f.bin", missing, -1);
    const uint64_t before = SourceFailureLog::Instance().DroppedCount();
    Add("/f.bin", 2000000, u"", u"hash", u"127.0.0.2");
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_NE(0, LastCompletion()->ec);
    // Only the CDN source is reported; the domain source failed first and is not.
    EXPECT_EQ(before + 1, SourceFailureLog::Instance().DroppedCount());
    const SourceFailureRecord report = SourceFailureLog::Instance().LastDropped();
    EXPECT_EQ("127.0.0.2", report.host);
    EXPECT_EQ(1, report.stats.get(u"base").integer());
    EXPECT_EQ(4, report.stats.get(u"opt_result").integer());
    EXPECT_EQ(u"url:" + Utf8ToWide(Url("/f.bin", 1)) + u";\n",
              report.stats.get(u"stats_rel").get(u"msg").string());
}

TEST_F(DownloadTest, ACompleteTargetWithoutMetaCompletesAtOnce) {
    const std::string content = Pattern(1000, 9);
    std::ofstream(HostPath("dl/file.bin"), std::ios::binary) << content;
    Serve("/f.bin", content);
    Add("/f.bin", 1000);
    EXPECT_FALSE(LastCompletion().has_value()) << "called back from inside the add";
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(0, LastCompletion()->et);
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(m_servers[0]->Requests().empty());
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
}

TEST_F(DownloadTest, AMetaWithoutGapsCompletesByMovingTheDataFile) {
    const std::string content = Pattern(5000, 10);
    std::ofstream(HostPath("dl/file.bin.nvdt"), std::ios::binary) << content;
    WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), 5000, u"hash", {});
    Serve("/f.bin", "other");
    Add("/f.bin", 5000);
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(0, LastCompletion()->ec);
    EXPECT_TRUE(ReadHost("dl/file.bin") == content);
    EXPECT_FALSE(Exists("dl/file.bin.nvdt"));
    EXPECT_FALSE(Exists("dl/file.bin.nvdt.nvmt"));
    EXPECT_TRUE(m_servers[0]->Requests().empty());
}

TEST_F(DownloadTest, UntrustworthyMetaFilesMeanAFreshStart) {
    const std::string content = Pattern(2000000, 11);
    Serve("/f.bin", content);
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"meta without data file",
         [&] {
             WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), 2000000, u"hash", {{kBlock, 1999999}});
         }},
        {"empty meta", [&] { std::ofstream(HostPath("dl/file.bin.nvdt.nvmt")); }},
        {"random meta",
         [&] {
             std::ofstream(HostPath("dl/file.bin.nvdt.nvmt"), std::ios::binary) << Pattern(300, 3);
         }},
        {"other size",
         [&] {
             WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), 1999999, u"hash", {{kBlock, 1999998}});
         }},
        {"other hash",
         [&] {
             WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), 2000000, u"other", {{kBlock, 1999999}});
         }},
        {"truncated meta",
         [&] {
             WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), 2000000, u"hash", {{kBlock, 1999999}});
             std::filesystem::resize_file(HostPath("dl/file.bin.nvdt.nvmt"), 20);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(HostPath("dl"));
        std::filesystem::create_directories(HostPath("dl"));
        c.prepare();
        if (std::string(c.name) != "meta without data file") {
            // Stale bytes in the data file must not survive a fresh start.
            std::ofstream(HostPath("dl/file.bin.nvdt"), std::ios::binary) << Pattern(2000000, 99);
        }
        LastCompletion().reset();
        m_servers[0]->ClearRequests();
        Add("/f.bin", 2000000);
        ASSERT_TRUE(WaitForCompletion());
        EXPECT_EQ(0, LastCompletion()->ec);
        EXPECT_TRUE(ReadHost("dl/file.bin") == content);
        EXPECT_EQ("bytes=0-1999999", Ranges(*m_servers[0], "/f.bin").at(0));
    }
}

TEST_F(DownloadTest, FilesThatCannotBeMadeEndWithSix) {
    Serve("/f.bin", Pattern(1000));
    Add("/f.bin", 1000, u"", u"hash", u"", 0, u"C:\\missing\\folder\\file.bin");
    ASSERT_TRUE(WaitForCompletion());
    EXPECT_EQ(3, LastCompletion()->et);
    EXPECT_EQ(6, LastCompletion()->ec);

    // Without a size nothing is fetched and nothing is left to resume.
    for (int64_t size : {int64_t{0}, int64_t{-1}}) {
        SCOPED_TRACE(size);
        LastCompletion().reset();
        Add("/f.bin", size, u"", u"hash", u"", 0, u"C:\\dl\\zero.bin");
        ASSERT_TRUE(WaitForCompletion());
        EXPECT_EQ(6, LastCompletion()->ec);
        EXPECT_TRUE(m_servers[0]->Requests().empty());
        EXPECT_FALSE(Exists("dl/zero.bin.nvdt.nvmt"));
        EXPECT_FALSE(Exists("dl/zero.bin.nvdt"));
    }
}

TEST_F(DownloadTest, AMetaSaveWhoseRenameFailsSaysSoAndLeavesNoTemporaryFile) {
    CTaskMetaFile meta;
    meta.value()[u"fs"] = int64_t{1000};
    meta.SetPath(u"C:\\dl\\file.bin.nvdt.nvmt");
    // A folder with something in it where the meta file goes: the rename onto it fails.
    std::filesystem::create_directories(HostPath("dl/file.bin.nvdt.nvmt/inside"));
    EXPECT_FALSE(meta.Save());
    EXPECT_FALSE(Exists("dl/file.bin.nvdt.nvmt.mbk")) << "a failed save left its temporary file";
    std::filesystem::remove_all(HostPath("dl/file.bin.nvdt.nvmt"));
    EXPECT_TRUE(meta.Save());
    EXPECT_TRUE(std::filesystem::is_regular_file(HostPath("dl/file.bin.nvdt.nvmt")));
}

}  // namespace
