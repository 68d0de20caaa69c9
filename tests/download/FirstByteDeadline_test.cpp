// When a source that does not answer loses its run, and how long it then rests.
#include <gtest/gtest.h>

#include "commonlib/download/FirstByteDeadline.h"

namespace {

TEST(FirstByteDeadline, FollowsTheSlowestOtherAnswerAboveAFloor) {
    const struct {
        uint32_t slowestOther;
        uint32_t deadline;
    } rows[] = {
        {0, 0},              // no other source has answered: nothing to go by
        {1, 2000},           // loopback-fast mirrors still leave two seconds
        {500, 2000},         // four times the slowest answer, when that is above the floor
        {800, 3200},         // a far mirror's answers set a longer deadline
        {10000000, 240000},  // an absurd answer time is capped
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.deadline, FirstByteDeadlineMs(row.slowestOther)) << row.slowestOther;
    }
}

TEST(FirstByteDeadline, ASpareWaitsLongerForEachDeadlineMissedInARow) {
    EXPECT_EQ(4000u, SpareWaitMs(1));
    EXPECT_EQ(8000u, SpareWaitMs(2));
    EXPECT_EQ(16000u, SpareWaitMs(3));
    EXPECT_EQ(SpareWaitMs(5), SpareWaitMs(50));  // bounded
}

}  // namespace
