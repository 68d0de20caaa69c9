// What the gaps and the runs in flight say together, as a table: which missing bytes no source
// owns (a run owns its current block and everything after it up to its end), which have not
// arrived (a run has delivered its closed blocks and the written part of its current block),
// and how much of the file has arrived. A file of 3000 bytes.
#include <gtest/gtest.h>

#include "commonlib/download/GapMap.h"

namespace {

constexpr int64_t kSize = 3000;

RunInFlight InFlight(int64_t start, int64_t end, uint32_t done, int64_t runEnd,
                     std::vector<DownloadBlock> closed = {}) {
    return RunInFlight{DownloadBlock{start, end, done}, runEnd, std::move(closed)};
}

TEST(GapMap, TheRunsInFlightOwnTheirBytesAndDeliverWhatTheyWrote) {
    const struct {
        const char* name;
        RangeList gaps;
        std::vector<RunInFlight> runs;
        RangeList unowned;
        RangeList notArrived;
        int64_t completed;
    } rows[] = {
        {"nothing in flight", {{0, 2999}}, {}, {{0, 2999}}, {{0, 2999}}, 0},
        {"a run owns its block and what follows, and has delivered what it wrote",
         {{0, 2999}},
         {InFlight(0, 999, 400, 1999)},
         {{2000, 2999}},
         {{400, 2999}},
         400},
        {"a run's closed blocks have arrived though the gaps do not know yet",
         {{0, 2999}},
         {InFlight(1000, 1999, 0, 2999, {{0, 999, 1000}})},
         {},
         {{1000, 2999}},
         1000},
        {"a run that ended keeps its closed blocks until the task takes them",
         {{0, 2999}},
         {RunInFlight{std::nullopt, -1, {{0, 999, 1000}}}},
         {{1000, 2999}},
         {{1000, 2999}},
         1000},
        {"two runs in the middle of two gaps",
         {{0, 999}, {2000, 2999}},
         {InFlight(500, 999, 100, 999), InFlight(2000, 2499, 500, 2499)},
         {{0, 499}, {2500, 2999}},
         {{0, 499}, {600, 999}, {2500, 2999}},
         1600},
        {"a run cut inside its block to nothing owns no byte after its end",
         {{0, 2999}},
         {InFlight(1000, 999, 0, 999)},
         {{0, 2999}},
         {{0, 2999}},
         0},
        {"no gap: the whole file, whatever is said to be in flight",
         {},
         {InFlight(0, 999, 10, 999)},
         {},
         {},
         kSize},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GapMap gaps(kSize);
        gaps.Assign(row.gaps);
        EXPECT_EQ(row.unowned, gaps.Unowned(row.runs));
        EXPECT_EQ(row.notArrived, gaps.NotArrived(row.runs));
        EXPECT_EQ(row.completed, gaps.Completed(row.runs));
    }
}

TEST(GapMap, BytesCloseAndReopenAndAFreshFileIsOneGap) {
    GapMap gaps(kSize);
    EXPECT_TRUE(gaps.Complete()) << "no byte is missing until the map is told";
    gaps.Reset();
    EXPECT_EQ((RangeList{{0, 2999}}), gaps.gaps());
    EXPECT_EQ(0, gaps.CompletePrefix());
    gaps.Close(0, 999);
    gaps.Close(2000, 2999);
    EXPECT_EQ((RangeList{{1000, 1999}}), gaps.gaps());
    EXPECT_EQ(1000, gaps.CompletePrefix());
    EXPECT_FALSE(gaps.Intersects(0, 999));
    gaps.Reopen(0, 499);
    EXPECT_TRUE(gaps.Intersects(0, 999));
    EXPECT_EQ(0, gaps.CompletePrefix())
        << "the reopened gap comes last in the list, first in the file";
    gaps.Close(0, 1999);
    EXPECT_TRUE(gaps.Complete());
    EXPECT_EQ(kSize, gaps.CompletePrefix());

    GapMap empty(0);
    empty.Reset();
    EXPECT_TRUE(empty.gaps().empty()) << "a file of no bytes has no gap";
}

}  // namespace
