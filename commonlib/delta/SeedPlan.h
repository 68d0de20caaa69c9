// Which bytes of a package a client copies from files it already holds (seeds: an older
// package, the bytes of a download whose file changed) and which it must fetch, from the
// package's chunk map (ChunkMap.h) and the seeds' chunk lists (ChunkList.h). Pure arithmetic
// on those lists: no file, no socket.
//
// In two steps, as the map comes in two levels:
// 1. GroupsWorthLoading: with the map's head alone, the groups the seeds hold whole are
//    known. The entries worth fetching are those of the groups they do not hold that lie within
//    kLoadReachGroups of one they do (a change, an insertion or a cut seed begins or ends in
//    those), or whose first chunk (its sample) a seed holds (changes closer together than
//    groups leave few groups whole, and most first chunks). Other groups are fetched whole
//    rather than their entries: a seed holds little of them, and their entries cost about 1 %
//    of their bytes.
// 2. PlanSeeding: a group a seed holds whole is copied from it; in a group whose entries are
//    known each chunk a seed holds is copied; the rest is fetched. A copied stretch shorter
//    than mergeGapBytes between two fetched ones is fetched with them: one request fewer is
//    worth that much. A request costs about half a KiB of headers and a round trip, in which
//    a mirror sends 4 KiB at 8 MB/s and 0.5 ms; longer stretches are worth their request, as
//    the bytes are what an update costs its users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "commonlib/delta/ByteSpan.h"
#include "commonlib/delta/ChunkList.h"
#include "commonlib/delta/ChunkMap.h"

inline constexpr int64_t kMergeGapBytes = 4 * 1024;
inline constexpr size_t kLoadReachGroups = 8;

struct SeedRules {
    int64_t mergeGapBytes = kMergeGapBytes;
};

// Seeds in the order they are preferred: a chunk two seeds hold comes from the first.
using SeedLists = std::vector<const ChunkList*>;

// The groups of target, in order, whose entries are not known and are worth fetching.
std::vector<size_t> GroupsWorthLoading(const ChunkList& target, const SeedLists& seeds);

// Where the entries of groups (in order) lie in the map file, adjacent ones joined: the ranges
// of the map to fetch.
std::vector<ByteSpan> EntrySpansOf(const ChunkList& map, const std::vector<size_t>& groups);

// Target bytes copied from one seed: whole seed chunks, seedChunks of them from
// firstSeedChunk, which begin at seedOffset.
struct SeedRun {
    ByteSpan target;
    size_t seed = 0;  // index in SeedLists
    int64_t seedOffset = 0;
    size_t firstSeedChunk = 0;
    size_t seedChunks = 0;
};

// The runs and the fetched spans cover the target once, each list in file order, adjacent
// fetched spans joined.
struct SeedPlan {
    std::vector<SeedRun> runs;
    std::vector<ByteSpan> fetches;
    int64_t copyBytes = 0;
    int64_t fetchBytes = 0;
};

SeedPlan PlanSeeding(const ChunkList& target, const SeedLists& seeds, const SeedRules& rules = {});
