// The engine's scheduling rules as tables, one row a rule, over plain facts about the sources:
// which run an idle source takes, what it takes from a run in flight, where else that run may
// end, the end horizon, and who missed the first-byte deadline. Blocks of 1000 bytes unless a
// row says otherwise.
#include <gtest/gtest.h>

#include <limits>

#include "commonlib/download/RunPlanner.h"

namespace {

// Run ends here are inclusive, so the block that starts at 0 ends at 999 and a run of n whole
// blocks from 0 ends at n * 1000 - 1.
constexpr int64_t kBlock = 1000;
// Infinity stands for a horizon that cannot be told, both as input to PlanTheft and as the result
// expected of EndHorizon. It compares equal to itself, so EXPECT_EQ works on it, which it would
// not on a NaN.
constexpr double kUnknown = std::numeric_limits<double>::infinity();

// A source streaming [position, runEnd], its current block ending at blockEnd.
SourceFacts Owner(int64_t id, int64_t position, int64_t blockEnd, int64_t runEnd, double speed) {
    SourceFacts facts;
    facts.id = id;
    facts.busy = true;
    facts.running = true;
    facts.position = position;
    facts.blockEnd = blockEnd;
    facts.runEnd = runEnd;
    // Both speeds start out the same, so a row can lower recentSpeed alone. The trickle row does:
    // 100000 B/s overall but 10 B/s now, against a thief of 1000 B/s with 600 bytes left. The
    // owner then keeps about 600 * 10 / 1010, or 6 bytes, 400 to 405.
    facts.speed = speed;
    facts.recentSpeed = speed;
    facts.firstByteMs = 100;
    return facts;
}

// The defaults carry meaning: a speed of 0 is an unknown speed, and a firstByteMs of 0 is a source
// that has not answered yet, which sets no deadline for the others.
SourceFacts Idle(int64_t id, double speed = 0, uint32_t firstByteMs = 0) {
    SourceFacts facts;
    facts.id = id;
    facts.speed = speed;
    facts.firstByteMs = firstByteMs;
    return facts;
}

// The facts come in by value, so a row changes its own copy and a base such as the stalled source
// can be shared by several rows.
template <typename Change>
SourceFacts With(SourceFacts facts, Change change) {
    change(facts);
    return facts;
}

// The expected runs fit a share of the unowned bytes split among the idle sources and rounded up
// to whole blocks. For 500-9999 and four sources, 9500 / 4 is 2375 bytes, so three blocks, and the
// run is 500-3499.
TEST(RunPlanner, AnIdleSourceTakesTheFirstUnownedRangeCutToItsShare) {
    constexpr int64_t kEngineBlock = 1310720;
    const struct {
        const char* name;
        RangeList unowned;
        // Ranges this source must not take. A range is passed over by where it starts: 500-1499
        // starts inside 0-999, so it is skipped whole, its bytes past 999 included.
        std::vector<Range> leave;
        bool p2p;
        // The count includes the source that asks, so 1 means it is alone and may take everything.
        int64_t idle;
        int64_t block;
        std::optional<Range> run;
    } rows[] = {
        // A fresh 3,000,000-byte download with three sources: block after block, in order.
        {"a fresh download: the first of three idle sources takes the first block",
         {{0, 2999999}},
         {},
         false,
         3,
         kEngineBlock,
         Range{0, 1310719}},
        {"the second takes the next block",
         {{1310720, 2999999}},
         {},
         false,
         2,
         kEngineBlock,
         Range{1310720, 2621439}},
        {"the last takes what is left",
         {{2621440, 2999999}},
         {},
         false,
         1,
         kEngineBlock,
         Range{2621440, 2999999}},
        {"a lone source takes all that no one owns in one run",
         {{0, 9999}},
         {},
         false,
         1,
         kBlock,
         Range{0, 9999}},
        {"the share counts every unowned range; the first range goes first",
         {{0, 999}, {5000, 9999}},
         {},
         false,
         2,
         kBlock,
         Range{0, 999}},
        {"a range longer than the share is cut at a block from its start",
         {{500, 9999}},
         {},
         false,
         4,
         kBlock,
         Range{500, 3499}},
        {"no idle source counted is a share of one",
         {{0, 9999}},
         {},
         false,
         0,
         kBlock,
         Range{0, 9999}},
        {"a source leaves the block it wrote bad to the others",
         {{0, 999}, {3000, 3999}},
         {{0, 999}},
         false,
         2,
         kBlock,
         Range{3000, 3999}},
        {"a range that starts inside a block left to others is left too",
         {{500, 1499}},
         {{0, 999}},
         false,
         1,
         kBlock,
         std::nullopt},
        {"nothing unowned: no run", {}, {}, false, 1, kBlock, std::nullopt},
        {"a source that is not an HTTP one takes 256 KiB at most",
         {{0, 999999}},
         {},
         true,
         1,
         kBlock,
         Range{0, 262143}},
    };
    for (const auto& row : rows) {
        // Comparing the optionals whole makes a run where none is due fail just as a wrong run
        // does.
        EXPECT_EQ(row.run, PickRun(row.unowned, row.leave, row.p2p, row.idle, row.block))
            << row.name;
    }
}

TEST(RunPlanner, OnlySourcesThatMayTakeARunNowCountAsIdle) {
    const std::vector<SourceFacts> sources = {
        Idle(1),
        Owner(2, 0, 999, 999, 1000),
        With(Idle(3), [](SourceFacts& f) { f.resting = true; }),
        With(Idle(4), [](SourceFacts& f) { f.p2p = true; }),
        Idle(5),
    };
    // Sources 1 and 5 remain: 2 is busy with a run, 3 is resting and 4 is not an HTTP source.
    EXPECT_EQ(2, IdleSources(sources));
}

TEST(RunPlanner, AThiefTakesFromTheRunItEndsSoonestStalledOnesFirst) {
    const SourceFacts thief = Idle(9, 3000);
    // It has written up to 499 in a block that ends at 999. A stalled owner is cut at its
    // position, not at a block end, so the rows expect ownerEnd 499.
    const SourceFacts stalled =
        With(Owner(1, 500, 999, 9999, 1000), [](SourceFacts& f) { f.silentMs = 6000; });
    // Against the 3000 B/s thief, an owner keeping two blocks needs 2 s and the thief 8000 / 3000,
    // about 2.7 s. Keeping one or three blocks would make the slower part last 3 s, hence ownerEnd
    // 1999.
    const SourceFacts slower = Owner(2, 0, 999, 9999, 1000);
    const struct {
        const char* name;
        SourceFacts thief;
        std::vector<SourceFacts> sources;
        // Seconds until the whole download is expected to end. With 1.0, a 2000 B/s thief can
        // fetch only 2000 bytes in time, so of a run ending at 19999 it takes 18000 onwards.
        double horizon;
        // In order: the id of the owner, the last byte it keeps, and whether it counts as stalled.
        // The thief's part begins one byte after ownerEnd.
        std::optional<Theft> theft;
    } rows[] = {
        {"a spare takes nothing from the sources that work",
         With(thief, [](SourceFacts& f) { f.missedDeadlines = 1; }),
         {stalled},
         kUnknown,
         std::nullopt},
        {"a source whose run is over has nothing to take",
         thief,
         {With(stalled, [](SourceFacts& f) { f.running = false; })},
         kUnknown,
         std::nullopt},
        {"its own run is not taken from",
         With(stalled, [](SourceFacts& f) { f.busy = false; }),
         {stalled},
         kUnknown,
         std::nullopt},
        {"a run silent for more than 5 s gives up all it has not written",
         thief,
         {stalled},
         kUnknown,
         Theft{1, 499, true}},
        {"a source waiting to retry is a stall known in advance",
         thief,
         {With(Owner(1, 500, 999, 9999, 1000), [](SourceFacts& f) { f.retryWaitMs = 2000; })},
         kUnknown,
         Theft{1, 499, true}},
        {"silent for 5 s and of no known speed: it keeps its run",
         thief,
         {With(Owner(1, 500, 999, 9999, 0), [](SourceFacts& f) { f.silentMs = 5000; })},
         kUnknown,
         std::nullopt},
        {"the far blocks of a slower run, as the split ends both parts soonest",
         thief,
         {slower},
         kUnknown,
         Theft{2, 1999, false}},
        {"a stalled run first, though there is less to take",
         thief,
         {slower, With(Owner(1, 500, 999, 999, 1000), [](SourceFacts& f) { f.silentMs = 6000; })},
         kUnknown,
         Theft{1, 499, true}},
        {"of two working runs, the one it takes most from",
         thief,
         {Owner(1, 0, 999, 3999, 1000), slower},
         kUnknown,
         Theft{2, 1999, false}},
        {"the rest of a last block is cut where both parts end together",
         Idle(9, 1000),
         {Owner(1, 0, 999, 999, 1000)},
         kUnknown,
         Theft{1, 499, false}},
        {"the thief's answer time is its handicap",
         Idle(9, 1000, 200),
         {Owner(1, 0, 999, 999, 1000)},
         kUnknown,
         Theft{1, 599, false}},
        {"an owner that slowed to a trickle is judged by what it does now",
         Idle(9, 1000),
         {With(Owner(1, 400, 999, 999, 100000), [](SourceFacts& f) { f.recentSpeed = 10; })},
         kUnknown,
         Theft{1, 405, false}},
        {"a slow thief takes only what it can finish by the horizon",
         Idle(9, 2000),
         {Owner(1, 0, 999, 19999, 8000)},
         1.0,
         Theft{1, 17999, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<Theft> theft = PlanTheft(row.thief, row.sources, row.horizon, kBlock);
        // This must come before the fields are read: once both sides agree, checking theft alone
        // also guards row.theft. A mismatch ends the whole test, so later rows do not run.
        ASSERT_EQ(row.theft.has_value(), theft.has_value());
        if (theft) {
            EXPECT_EQ(row.theft->owner, theft->owner);
            EXPECT_EQ(row.theft->ownerEnd, theft->ownerEnd);
            EXPECT_EQ(row.theft->ownerStalled, theft->ownerStalled);
        }
    }
}

// The next cut is the first block end strictly after the given end, counted from the current
// block's end at 999. An end already on a boundary therefore moves a full block on, 999 to 1999.
TEST(RunPlanner, AStreamPastTheCutMayStillEndAtALaterBlockEnd) {
    const struct {
        int64_t end;
        int64_t next;
    } rows[] = {{500, 999}, {999, 1999}, {1500, 1999}, {2999, 3999}};
    for (const auto& row : rows) {
        EXPECT_EQ(row.next, NextCut(999, row.end, kBlock)) << "after " << row.end;
    }
}

TEST(RunPlanner, TheHorizonIsKnownOnlyWhileEveryHttpSourcesSpeedIs) {
    // Its speed is left at 0, so if it were counted the horizon would be unknown instead of 6000 /
    // 1000 = 6 s.
    const SourceFacts p2p = With(Idle(3), [](SourceFacts& f) { f.p2p = true; });
    const struct {
        const char* name;
        std::vector<SourceFacts> sources;
        double seconds;
    } rows[] = {
        {"the remaining bytes at all the speeds", {Idle(1, 1000), Idle(2, 2000)}, 2.0},
        {"one speed unknown", {Idle(1, 1000), Idle(2, 0)}, kUnknown},
        {"no source", {}, kUnknown},
        {"sources that are not HTTP ones do not count", {Idle(1, 1000), p2p}, 6.0},
    };
    for (const auto& row : rows) {
        // Exact comparison of doubles holds here because 6000 / 3000 and 6000 / 1000 are whole
        // numbers.
        EXPECT_EQ(row.seconds, EndHorizon(6000, row.sources)) << row.name;
    }
}

// The deadline is four times the slowest first answer among the other sources, but at least 2000
// ms. An answer of 800 ms gives 3200, so 3200 waited is in time and 3201 is late; an answer of 1
// ms gives 4, raised to 2000.
TEST(RunPlanner, ARequestWaitingPastTheDeadlineTheOthersSetMissesIt) {
    // A busy source whose request is still open. ownAnswerMs is its own earlier first-byte time,
    // which counts towards the others' deadlines and not its own: with 10000 ms it is still held
    // to 2000.
    const auto waiting = [](int64_t id, uint32_t waitedMs, uint32_t ownAnswerMs) {
        return With(Owner(id, 0, 999, 999, 0), [=](SourceFacts& f) {
            f.awaitingAnswerMs = waitedMs;
            f.firstByteMs = ownAnswerMs;
        });
    };
    const struct {
        const char* name;
        std::vector<SourceFacts> sources;
        // Each entry is the id, the time waited and the deadline missed, listed in the order of
        // the sources, since the loop below compares them by index.
        std::vector<DeadlineMiss> misses;
    } rows[] = {
        {"no other source has answered: nothing to go by", {waiting(1, 60000, 0), Idle(2)}, {}},
        {"four times the slowest other answer",
         {waiting(1, 3201, 0), Idle(2, 0, 800)},
         {{1, 3201, 3200}}},
        {"at the deadline it is still in time", {waiting(1, 3200, 0), Idle(2, 0, 800)}, {}},
        {"never less than 2 s", {waiting(1, 2001, 0), Idle(2, 0, 1)}, {{1, 2001, 2000}}},
        {"its own slow answers do not excuse it",
         {waiting(1, 2001, 10000), Idle(2, 0, 1)},
         {{1, 2001, 2000}}},
        {"a source whose run is over cannot miss",
         {With(waiting(1, 5000, 0), [](SourceFacts& f) { f.running = false; }), Idle(2, 0, 1)},
         {}},
        {"each late source is judged by the others",
         {waiting(1, 3000, 500), waiting(2, 3000, 500)},
         {{1, 3000, 2000}, {2, 3000, 2000}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<DeadlineMiss> misses = MissedDeadlines(row.sources);
        // The sizes must agree before the loop, which indexes both lists by the length of one.
        ASSERT_EQ(row.misses.size(), misses.size());
        for (size_t i = 0; i < misses.size(); ++i) {
            EXPECT_EQ(row.misses[i].id, misses[i].id);
            EXPECT_EQ(row.misses[i].waitedMs, misses[i].waitedMs);
            EXPECT_EQ(row.misses[i].deadlineMs, misses[i].deadlineMs);
        }
    }
}

}  // namespace
