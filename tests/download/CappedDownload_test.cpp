// Downloads under a speed cap against the fixture servers on 127.0.0.1, .2 and .3, on the
// real clock: the bytes are right, the download takes no less than its cap allows, whether one
// source has the cap or three share it, the sharing sources are never taken for stalled or
// silent, and a capped download stops at once.
#include <chrono>

#include "commonlib/download/SpeedCap.h"
#include "tests/download/DownloadHarness.h"

namespace {

using dltest::kBlock;
using dltest::LastCompletion;
using dltest::Pattern;
using dltest::RunningDownloadTest;

constexpr int64_t kMiB = 1024 * 1024;

// A capped download can beat size / cap only by the cap's burst and by pieces taken up to a
// short hold early (a tenth of a second and a little more in all); what is left of the bound
// is what a cap that leaks would break.
constexpr double kLeastShareOfCapTime = 0.85;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using CappedDownloadTest = RunningDownloadTest;

TEST_F(CappedDownloadTest, ADownloadTakesAtLeastWhatItsCapAllowsAndNoSourceLooksSlow) {
    struct Row {
        const char* name;
        int64_t size;
        int64_t bytesPerSecond;
        std::u16string spareIps;
        size_t sources;
    };
    const Row rows[] = {
        {"one source", kMiB, kMiB / 2, u"", 1},
        {"three sources share one cap", 3 * kBlock, 3 * kMiB / 2, u"127.0.0.2;127.0.0.3", 3},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        StartRow();
        const std::string content = Pattern(row.size, 61 + static_cast<uint32_t>(i));
        Serve("/f.bin", content);
        SetDownloadSpeedCap(row.bytesPerSecond);
        const dltest::TaskRecords records;
        const auto start = std::chrono::steady_clock::now();
        Add("/f.bin", row.size, row.spareIps);
        // Watched on every turn of the loop: a source the scheduler took for stalled or silent
        // rests as a spare (a missed deadline), one it gave up on is gone.
        bool judgedSlow = false;
        size_t fewestSources = row.sources;
        ASSERT_TRUE(platform::RunMessageLoopUntil(
            [&] {
                if (CDownloadTask* task = Task(); task && !task->finished()) {
                    fewestSources = std::min(fewestSources, task->peers().size());
                    for (const auto& peer : task->peers()) {
                        judgedSlow = judgedSlow || peer->missedDeadlines() > 0;
                    }
                }
                return LastCompletion().has_value();
            },
            120000));
        const double seconds = SecondsSince(start);
        EXPECT_EQ(0, LastCompletion()->ec);
        EXPECT_TRUE(ReadHost("dl/file.bin") == content);
        EXPECT_GE(seconds, kLeastShareOfCapTime * static_cast<double>(row.size) /
                               static_cast<double>(row.bytesPerSecond));
        EXPECT_FALSE(judgedSlow);
        EXPECT_EQ(row.sources, fewestSources);
        EXPECT_FALSE(records.Has("未应答"));
    }
}

TEST_F(CappedDownloadTest, AStoppedCappedDownloadLetsItsWorkersGoAtOnce) {
    const int64_t size = 3 * kBlock;
    Serve("/f.bin", Pattern(size, 63));
    // At the lowest cap every transfer is held most of the time, for up to a second a piece.
    SetDownloadSpeedCap(CSpeedCap::kMinBytesPerSecond);
    Add("/f.bin", size, u"127.0.0.2;127.0.0.3");
    ASSERT_TRUE(platform::RunMessageLoopUntil(
        [&] { return Task() && Task()->GetCompletedSize() >= 4096; }, 60000));
    EXPECT_LT(Task()->GetCompletedSize(), size / 2);  // the cap holds it back
    const auto start = std::chrono::steady_clock::now();
    CancelDownloadFile(nullptr, u"C:\\dl\\file.bin");
    StopSchedulerTicker();
    UninitDownloadEngine();  // joins the transfer workers
    const double seconds = SecondsSince(start);
    InitDownloadEngine();
    StartSchedulerTicker();
    // Bounded generously: a held transfer must neither keep its worker from stopping nor hang
    // its removal.
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(Task());
}

}  // namespace
