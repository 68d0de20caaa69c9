// The seeding plan as arithmetic on chunk lists: which target bytes come from which seed, which
// are fetched, which map entries are worth fetching. Chunk lists are written as text
// (DeltaTestSupport.h): letters are chunks of 1000 bytes unless a length follows, "|" ends a
// group.
#include "commonlib/delta/SeedPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "commonlib/delta/ChunkMap.h"
#include "tests/delta/DeltaTestSupport.h"

namespace {

using deltatest::ListOf;

// Runs the seeding planner on small lists written as text and compares its copies and fetches with
// tables worked out by hand. Each plan also goes through a general check that rebuilds seed
// offsets from chunk lengths and lays runs and fetches end to end over the target. Further tests
// cover the step before planning: which groups' entries deserve loading, and which spans of the
// map hold them. Letters stand for chunk hashes and are case-sensitive, so x and X are chunks of
// equal length with different content.
struct Run {
    int64_t offset;
    int64_t length;
    // Index into the row's seeds, in the order they are handed to the planner.
    size_t seed;
    int64_t seedOffset;
};

// Gives failure messages a readable plan, such as "copy 0+3000 from seed 0 at 0; fetch 3000+1000;
// ". All runs come before all fetches, so the text is not in target order.
std::string Describe(const SeedPlan& plan) {
    std::ostringstream text;
    for (const SeedRun& run : plan.runs) {
        text << "copy " << run.target.offset << "+" << run.target.length << " from seed "
             << run.seed << " at " << run.seedOffset << "; ";
    }
    for (const ByteSpan& span : plan.fetches) {
        text << "fetch " << span.offset << "+" << span.length << "; ";
    }
    return text.str();
}

// What every plan holds: runs and fetches cover the target once, in order; a run is made of
// whole seed chunks that begin where it says and add up to it.
void ExpectSoundPlan(const SeedPlan& plan, const ChunkList& target, const SeedLists& seeds,
                     const std::string& name) {
    std::vector<ByteSpan> pieces(plan.fetches);
    int64_t copied = 0;
    for (const SeedRun& run : plan.runs) {
        pieces.push_back(run.target);
        copied += run.target.length;
        // run.seed indexes the caller's list, so seeds must be the same list, in the same order,
        // that the plan was made from.
        const ChunkList& seed = *seeds[run.seed];
        // Guards the two loops below, which index the seed's chunks up to this sum.
        ASSERT_LE(run.firstSeedChunk + run.seedChunks, seed.chunks.size()) << name;
        int64_t offset = 0;
        // Adds up the lengths of the chunks before the run, so the offset is checked against the
        // list itself and not against another field of the plan.
        for (size_t c = 0; c < run.firstSeedChunk; ++c) {
            offset += seed.chunks[c].length();
        }
        EXPECT_EQ(offset, run.seedOffset) << name;
        int64_t bytes = 0;
        for (size_t c = run.firstSeedChunk; c < run.firstSeedChunk + run.seedChunks; ++c) {
            bytes += seed.chunks[c].length();
        }
        EXPECT_EQ(bytes, run.target.length) << name;
    }
    // Copies and fetches alternate along the target but are kept in two lists; sorting by offset
    // brings them together for the walk below.
    std::sort(pieces.begin(), pieces.end(),
              [](const ByteSpan& a, const ByteSpan& b) { return a.offset < b.offset; });
    int64_t at = 0;
    // Each piece must start exactly where the one before ended, which catches gaps and overlaps
    // alike. Pieces 0+3000, 3000+1000 and 4000+3000 end at 7000, the size of a target of seven
    // plain chunks.
    for (const ByteSpan& piece : pieces) {
        EXPECT_EQ(at, piece.offset) << name << ": " << Describe(plan);
        // An empty piece would slip through the offset check, since it does not move the position.
        EXPECT_GT(piece.length, 0) << name;
        at = piece.end();
    }
    EXPECT_EQ(target.fileSize, at) << name;
    EXPECT_EQ(copied, plan.copyBytes) << name;
    EXPECT_EQ(target.fileSize - copied, plan.fetchBytes) << name;
    // Strictly less, so two fetches that touch fail: they should have been one request. It also
    // holds the fetches to ascending order.
    for (size_t i = 1; i < plan.fetches.size(); ++i) {
        EXPECT_LT(plan.fetches[i - 1].end(), plan.fetches[i].offset) << name << ": not joined";
    }
}

struct PlanRow {
    const char* name;
    // Target and seeds are in the text form ListOf reads.
    const char* target;
    std::vector<const char*> seeds;
    std::vector<Run> runs;
    std::vector<ByteSpan> fetches;
    std::vector<size_t> unknownGroups = {};  // groups of the target whose entries are not known
    // A copied stretch between two fetches is kept from this length up. At the default, the rows
    // with c:4096 and c:4095 sit on either side of the limit.
    int64_t mergeGapBytes = kMergeGapBytes;
};

TEST(SeedPlan, EachRuleAsARow) {
    // Expected offsets follow from the lengths in the text. In "ab|cxd|ef" against "ab|cd|ef", a,
    // b and c copy as 0+3000 across the group boundary, x is fetched at 3000, and d, e and f copy
    // to 4000 from seed offset 3000. With c:4095 between x and y, the fetches 2000+1000 and
    // 7095+1000 join over the short copy into 2000+6095.
    const PlanRow rows[] = {
        {"a seed equal to the target is copied in one run",
         "ab|cd|ef",
         {"ab|cd|ef"},
         {{0, 6000, 0, 0}},
         {}},
        {"an unrelated seed leaves everything to fetch", "ab|cd|ef", {"xy|zw"}, {}, {{0, 6000}}},
        {"a changed chunk in a known group is all that is fetched",
         "ab|cxd|ef",
         {"ab|cd|ef"},
         {{0, 3000, 0, 0}, {4000, 3000, 0, 3000}},
         {{3000, 1000}}},
        {"a group whose entries are not known is fetched whole",
         "ab|cxd|ef",
         {"ab|cd|ef"},
         {{0, 2000, 0, 0}, {5000, 2000, 0, 4000}},
         {{2000, 3000}},
         {1}},
        {"a copied stretch shorter than the merge gap between fetches is fetched",
         "ab|xcdy|ef",
         {"ab|cd|ef"},
         {{0, 2000, 0, 0}, {6000, 2000, 0, 4000}},
         {{2000, 4000}}},
        {"a copied stretch of the merge gap between fetches stays copied",
         "ab|x c:4096 y|gh",
         {"ab|c:4096|gh"},
         {{0, 2000, 0, 0}, {3000, 4096, 0, 2000}, {8096, 2000, 0, 6096}},
         {{2000, 1000}, {7096, 1000}}},
        {"a copied stretch a byte shorter is fetched",
         "ab|x c:4095 y|gh",
         {"ab|c:4095|gh"},
         {{0, 2000, 0, 0}, {8095, 2000, 0, 6095}},
         {{2000, 6095}}},
        {"copied bytes at the start or the end are never fetched for a merge",
         "c|x|d",
         {"cd"},
         {{0, 1000, 0, 0}, {2000, 1000, 0, 1000}},
         {{1000, 1000}}},
        {"a moved group is copied from where the seed holds it",
         "ef|ab",
         {"ab|ef"},
         {{0, 2000, 0, 2000}, {2000, 2000, 0, 0}},
         {}},
        {"the first seed that holds a group gives it",
         "ab|cd",
         {"ab", "ab|cd"},
         {{0, 2000, 0, 0}, {2000, 2000, 1, 2000}},
         {}},
        {"chunks next to each other in the seed make one run",
         "ab|x c:8000 d:8000 e:8000 y|fg",
         {"ab|q c:8000 d:8000 e:8000 q|fg"},
         {{0, 2000, 0, 0}, {3000, 24000, 0, 3000}, {28000, 2000, 0, 28000}},
         {{2000, 1000}, {27000, 1000}}},
        {"a chunk the target repeats is copied each time from the one the seed holds",
         "ab|c:8000 x c:8000 x c:8000|de",
         {"ab|c:8000|de"},
         {{0, 10000, 0, 0}, {11000, 8000, 0, 2000}, {20000, 10000, 0, 2000}},
         {{10000, 1000}, {19000, 1000}},
         {},
         0},
        {"a chunk of the same length with other bytes is not held",
         "ab|cX|ef",
         {"ab|cx|ef"},
         {{0, 3000, 0, 0}, {4000, 2000, 0, 4000}},
         {{3000, 1000}}},
        {"an empty target has nothing to copy or fetch", "", {"ab"}, {}, {}},
        {"an empty seed leaves everything to fetch", "ab|cd", {""}, {}, {{0, 4000}}},
    };
    for (const PlanRow& row : rows) {
        ChunkList target = ListOf(row.target);
        // Only the flag is cleared; the chunks stay in the list. The planner has to obey the flag,
        // so c and d of "cxd" are fetched with x although the seed holds them.
        for (size_t g : row.unknownGroups) {
            target.groups[g].entriesKnown = false;
        }
        std::vector<ChunkList> seedLists;
        for (const char* seed : row.seeds) {
            seedLists.push_back(ListOf(seed));
        }
        // Pointers are taken only once seedLists is full, because a push_back that reallocates
        // would leave earlier ones dangling.
        SeedLists seeds;
        for (const ChunkList& list : seedLists) {
            seeds.push_back(&list);
        }
        const SeedPlan plan = PlanSeeding(target, seeds, SeedRules{row.mergeGapBytes});
        // A failed ASSERT in there ends only that check, so the comparison with the row still
        // runs.
        ExpectSoundPlan(plan, target, seeds, row.name);
        // The loop indexes plan.runs by the row's count, so the two must be equal before it
        // starts.
        ASSERT_EQ(row.runs.size(), plan.runs.size()) << row.name << ": " << Describe(plan);
        for (size_t i = 0; i < row.runs.size(); ++i) {
            const SeedRun& run = plan.runs[i];
            EXPECT_EQ(row.runs[i].offset, run.target.offset) << row.name << ", run " << i;
            EXPECT_EQ(row.runs[i].length, run.target.length) << row.name << ", run " << i;
            EXPECT_EQ(row.runs[i].seed, run.seed) << row.name << ", run " << i;
            EXPECT_EQ(row.runs[i].seedOffset, run.seedOffset) << row.name << ", run " << i;
        }
        EXPECT_EQ(row.fetches, plan.fetches) << row.name << ": " << Describe(plan);
    }
}

struct LoadRow {
    const char* name;
    // A std::string and not a pointer, because one row joins two texts and the result has to
    // outlive the expression.
    std::string target;
    const char* seed;
    // Group indexes in ascending order; the comparison is exact, so order counts.
    std::vector<size_t> worth;
};

TEST(SeedPlan, TheEntriesWorthFetchingAreThoseNearGroupsTheSeedHolds) {
    // Twelve groups the seed does not hold after one it holds.
    const std::string far = "ab|c|d|e|f|g|h|i|j|k|l|m|n";
    // The reach is eight groups. In far, group 0 is held and 1 to 12 are not, so 1 to 8 qualify
    // and 9 to 12 do not. With "|pQ" added, group 13 is out of reach of group 0 but begins with p,
    // which the seed holds, so it qualifies on its own.
    const LoadRow rows[] = {
        {"a group beside held ones", "ab|cX|ef", "ab|cx|ef", {1}},
        {"a group whose first chunk the seed holds, beyond the reach",
         far + "|pQ",
         "ab|pq",
         {1, 2, 3, 4, 5, 6, 7, 8, 13}},
        {"a run of changed groups between held ones", "ab|cX|dY|eZ|gh", "ab|c|d|e|gh", {1, 2, 3}},
        {"groups up to the reach from a held one, and no further",
         far.c_str(),
         "ab",
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"nothing when the seed holds no group", "ab|cd|ef", "xy|zw", {}},
        {"nothing when the seed holds every group", "ab|cd", "cd|ab", {}},
    };
    for (const LoadRow& row : rows) {
        ChunkList target = ListOf(row.target);
        // Puts the list in the state of one read from a map's head alone, before any entries are
        // loaded.
        for (ChunkGroup& group : target.groups) {
            group.entriesKnown = false;
        }
        const ChunkList seed = ListOf(row.seed);
        EXPECT_EQ(row.worth, GroupsWorthLoading(target, {&seed})) << row.name;
    }
    // Entries already known are not worth fetching again.
    const ChunkList target = ListOf("ab|cX|ef");
    // The same texts as the first row, which expects group 1; here the flags are left set, and
    // that alone empties the answer.
    const ChunkList seed = ListOf("ab|cx|ef");
    EXPECT_TRUE(GroupsWorthLoading(target, {&seed}).empty());
}

TEST(SeedPlan, EntriesOfAdjacentGroupsAreOneSpanOfTheMap) {
    const ChunkList map = ListOf("ab|c|de|f|gh");
    // Entries start right after the header and the five group records.
    const int64_t head = static_cast<int64_t>(kChunkMapHeaderBytes + 5 * kChunkGroupRecordBytes);
    // The groups hold 2, 1, 2, 1 and 2 chunks at 6 bytes an entry. Groups 1 and 2 are neighbours
    // and share a span of 3 entries starting at entry 2. Group 3 is not asked for, so group 4 gets
    // its own span of 2 entries starting at entry 6.
    const std::vector<ByteSpan> expected = {{head + 2 * 6, 3 * 6}, {head + 6 * 6, 2 * 6}};
    EXPECT_EQ(expected, EntrySpansOf(map, {1, 2, 4}));
}

}  // namespace
