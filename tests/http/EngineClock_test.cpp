// The elapsed time between two engine ticks: a tick taken after the decision read its now (bytes
// that arrived meanwhile) is no wait at all, not one of 49 days that marks a source stalled.
#include <gtest/gtest.h>

#include <cstdint>

#include "commonlib/http/EngineClock.h"

namespace {

TEST(EngineClock, MsBetweenIsTheWaitAndNothingForALaterTick) {
    struct Row {
        const char* name;
        uint32_t since;
        uint32_t now;
        uint32_t ms;
    };
    const Row rows[] = {
        {"a second ago", 15000, 16000, 1000},
        {"the same tick", 16000, 16000, 0},
        {"a tick after now", 16001, 16000, 0},
        {"across the 32-bit wrap", UINT32_MAX - 99, 100, 200},
        {"after now, across the wrap", 5, UINT32_MAX - 5, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.ms, MsBetween(row.since, row.now)) << row.name;
    }
}

}  // namespace
