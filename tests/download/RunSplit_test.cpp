// Where a run in flight is cut when an idle peer takes its far blocks, as a table. Blocks of
// 1000 bytes; the owner's current block ends at 999 unless a row says otherwise.
#include <gtest/gtest.h>

#include <limits>

#include "commonlib/download/RunSplit.h"

namespace {

constexpr double kUnknown = std::numeric_limits<double>::infinity();

struct SplitRow {
    const char* name;
    RunSplitFacts facts;
    int64_t keep;
};

RunSplitFacts Facts(int64_t position, int64_t runEnd, double owner, double thief,
                    double horizon = kUnknown, bool stalled = false) {
    return RunSplitFacts{1000, position, 999, runEnd, owner, thief, horizon, stalled};
}

TEST(RunSplit, TheOwnerKeepsWhatTheRulesGiveIt) {
    const SplitRow rows[] = {
        {"a stalled owner keeps none", Facts(500, 9999, 1000, 1000, kUnknown, true), 0},
        {"an owner of unknown speed keeps all", Facts(500, 9999, 0, 1000), 9},
        {"what may be in flight to the owner stays; a thief of unknown speed takes half",
         Facts(500, 9999, 20000, 0), 4},
        {"the split that ends both parts soonest", Facts(0, 9999, 1000, 3000), 1},
        {"a thief too slow to finish a block before the owner takes none",
         Facts(0, 1999, 3000, 100), 1},
        {"a horizon both parts fit in changes nothing", Facts(0, 9999, 1000, 3000, 10.0), 1},
        // Alone, these two would split at 15: 4 blocks, 2 s for the 2000 B/s thief, when the
        // download ends in 1 s.
        {"a slow thief takes only what it can finish by the horizon",
         Facts(0, 19999, 8000, 2000, 1.0), 17},
        // Alone, the owner would keep one block and end at 1.0 s, past the download's 0.6 s.
        {"a slow owner keeps no block it would still fetch at the horizon",
         Facts(0, 9999, 2000, 8000, 0.6), 0},
    };
    for (const SplitRow& row : rows) {
        EXPECT_EQ(row.keep, BlocksToKeep(row.facts)) << row.name;
    }
}

// The owner's last block is 0-999; it has written up to `position`.
struct TailRow {
    const char* name;
    RunSplitFacts facts;
    double thiefLatency;
    int64_t ownerEnd;
};

TEST(RunSplit, TheRestOfALastBlockGoesToWhoEndsItSooner) {
    const TailRow rows[] = {
        {"a stalled owner keeps nothing", Facts(400, 999, 1000, 1000, kUnknown, true), 0.0, 399},
        {"an owner of unknown speed keeps all", Facts(400, 999, 0, 1000), 0.0, 999},
        {"a thief of unknown speed takes nothing", Facts(400, 999, 1000, 0), 0.0, 999},
        // 600 B left at 10 B/s is a minute; the thief's 1000 B/s ends both parts in 0.6 s
        // with the owner keeping 6 B, but it keeps the 1 B in flight at least.
        {"a trickling owner keeps what ends with the thief's part", Facts(400, 999, 10, 1000), 0.0,
         405},
        {"equal speeds share the rest", Facts(0, 999, 1000, 1000), 0.0, 499},
        {"the thief's latency is its handicap", Facts(0, 999, 1000, 1000), 0.2, 599},
        {"a latency longer than the owner needs takes nothing", Facts(0, 999, 1000, 1000), 1.5,
         999},
        {"what may be in flight to the owner stays", Facts(0, 999, 8000, 100000), 0.0, 799},
        {"a slow thief's share would all be in flight to the owner already",
         Facts(900, 999, 1000, 10), 0.0, 999},
        {"a slow thief takes the little it ends sooner", Facts(0, 999, 1000, 10), 0.0, 990},
    };
    for (const TailRow& row : rows) {
        EXPECT_EQ(row.ownerEnd, OwnerTailEnd(row.facts, row.thiefLatency)) << row.name;
    }
}

TEST(RunSplit, BlocksAfterTheCurrentOneCountAShortLastBlock) {
    EXPECT_EQ(0, BlocksAfterCurrent(999, 999, 1000));
    EXPECT_EQ(1, BlocksAfterCurrent(999, 1000, 1000));
    EXPECT_EQ(2, BlocksAfterCurrent(999, 2999, 1000));
    EXPECT_EQ(3, BlocksAfterCurrent(999, 3000, 1000));
}

}  // namespace
