// Where a run in flight is cut when an idle peer takes part of it: the arithmetic of the split,
// apart from the peers it is about. Far blocks are taken whole (BlocksToKeep); once the owner
// holds only its last block, the rest of that block is cut at a byte (OwnerTailEnd), so no
// download waits on a slow peer for bytes a faster idle one could fetch sooner.
#pragma once

#include <cstdint>

struct RunSplitFacts {
    int64_t block;      // block size: the owner's run is cut only at its block boundaries
    int64_t position;   // the owner's next byte
    int64_t blockEnd;   // last byte of the owner's current block
    int64_t runEnd;     // last byte of the owner's run
    double ownerSpeed;  // bytes a second; 0: unknown
    double thiefSpeed;  // bytes a second; 0: unknown
    double horizon;     // seconds until the whole download ends at the peers' speeds; infinite
                        // while one is unknown
    bool ownerStalled;  // nothing written for a while
};

// Whole blocks behind the current one (the last may be short).
int64_t BlocksAfterCurrent(int64_t blockEnd, int64_t runEnd, int64_t block);

// How many of its blocks behind the current one the owner keeps; the thief takes the rest.
int64_t BlocksToKeep(const RunSplitFacts& facts);

// The last byte an owner whose run ends with its current block keeps when an idle thief takes
// the rest: from position - 1 (it keeps nothing) to runEnd (the thief takes nothing).
// thiefLatency: seconds from the thief's request to its first byte.
int64_t OwnerTailEnd(const RunSplitFacts& facts, double thiefLatency);
