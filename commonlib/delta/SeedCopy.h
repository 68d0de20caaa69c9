// Copies the bytes a plan (SeedPlan.h) takes from seeds into a download's data file, each seed
// chunk checked as it is copied: the bytes written are the bytes hashed, read once, so a seed
// that changed since it was chunked costs refetches, never a wrong byte. A chunk whose bytes
// no longer hash to its entry is left out (the target's span stays a gap); the block hashes of
// the download still check every byte in the end, whatever its origin.
//
// A client seeds a download in four steps:
//   1. ChunkListOfFile for each seed (ChunkList.h);
//   2. GroupsWorthLoading and EntrySpansOf, fetch those spans of the map, LoadChunkEntries;
//   3. PlanSeeding;
//   4. CopySeedRuns; the filled spans are done, the rest are gaps to download.
// SeedDataFile does 1, 3 and 4 for a map whose entries are loaded already.
//
// Blocking file I/O on the caller's thread; the handles are used by it alone meanwhile. A seed
// must not be the data file itself. The caller flushes the data file before it records the
// filled spans as done.
#pragma once

#include <cstdint>
#include <vector>

#include "commonlib/delta/ByteSpan.h"
#include "commonlib/delta/ChunkList.h"
#include "commonlib/delta/SeedPlan.h"
#include "platform/File.h"

struct SeedCopyResult {
    std::vector<ByteSpan> filled;  // target spans now holding the target's bytes, in order,
                                   // adjacent ones joined
    int64_t copiedBytes = 0;
    int64_t refusedBytes = 0;  // planned but left out: the seed's bytes did not hash to the
                               // entries it had when chunked (or the seed got shorter)
    uint32_t error = 0;        // Windows error code (platform/File.h) of the read or write
                               // that stopped the copy; 0: none. What was filled before it
                               // stays valid.
};

// seeds: the open seed files, as plan's SeedLists index them, with those lists.
SeedCopyResult CopySeedRuns(const SeedPlan& plan, const std::vector<platform::FileHandle>& seeds,
                            const SeedLists& lists, platform::FileHandle data);

// Chunks each seed, plans with target's known entries, copies. A seed that cannot be read
// is left out, its error in the result when nothing later failed.
SeedCopyResult SeedDataFile(const ChunkList& target, const std::vector<platform::FileHandle>& seeds,
                            platform::FileHandle data, const SeedRules& rules = {});
