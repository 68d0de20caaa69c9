// The speed and time left of the progress page: the smoothing of the reports, the time left
// from it and the line's text.
#include "app/MainDlg/DownloadPace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace download_pace;

TEST(DownloadPaceTest, TheSpeedIsSmoothedFromTheFirstReportWithBytes) {
    struct Row {
        const char* name;
        std::vector<uint32_t> reports;
        SpeedEstimate expected;
    } rows[] = {
        {"no report", {}, {0, false}},
        {"connecting: only zeros", {0, 0, 0}, {0, false}},
        {"the first bytes are the speed", {0, 1000}, {1000, true}},
        {"a faster second", {1000, 2000}, {1300, true}},
        {"a stall pulls it down, never to nothing at once", {1000, 0}, {700, true}},
        {"a steady speed stays", {1000, 1000, 1000}, {1000, true}},
        {"a jump shows within a few seconds", {100, 1100, 1100, 1100, 1100}, {859.9, true}},
    };
    for (const Row& row : rows) {
        SpeedEstimate estimate;
        for (uint32_t report : row.reports)
            estimate = Smooth(estimate, report);
        EXPECT_EQ(row.expected.known, estimate.known) << row.name;
        EXPECT_NEAR(row.expected.bytesPerSecond, estimate.bytesPerSecond, 0.01) << row.name;
    }
}

TEST(DownloadPaceTest, TimeLeftIsTheRestAtTheSmoothedSpeedAndNothingSillyWithoutOne) {
    struct Row {
        const char* name;
        SpeedEstimate speed;
        int64_t total, complete;
        const char16_t* text;
    } rows[] = {
        {"speed unknown", {0, false}, 1000, 10, u"0B/s    剩余时间：--"},
        {"speed down to nothing", {0, true}, 1000, 10, u"0B/s    剩余时间：--"},
        {"total unknown", {500, true}, 0, 0, u"500B/s    剩余时间：--"},
        {"a part of a second is a second", {500, true}, 1300, 0, u"500B/s    剩余时间：3秒"},
        {"all in", {500, true}, 1300, 1300, u"500B/s    剩余时间：0秒"},
        {"minutes", {1048576, true}, 1048576LL * 125, 0, u"1.00MB/s    剩余时间：2分05秒"},
        {"hours", {1024, true}, 1024LL * 3725, 0, u"1.00KB/s    剩余时间：1小时02分"},
        {"the longest shown", {1, true}, kLongestShownSeconds, 0, u"1B/s    剩余时间：100小时00分"},
        {"too slow to say", {1, true}, kLongestShownSeconds + 1, 0, u"1B/s    剩余时间：--"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.text, PaceText(row.speed, row.total, row.complete)) << row.name;
    }
}

}  // namespace
