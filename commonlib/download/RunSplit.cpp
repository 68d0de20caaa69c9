#include "commonlib/download/RunSplit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// What may already be on its way to the owner: its speed for this long.
constexpr double kInFlightSeconds = 0.1;

}  // namespace

int64_t BlocksAfterCurrent(int64_t blockEnd, int64_t runEnd, int64_t block) {
    const int64_t after = runEnd - blockEnd;
    return after <= 0 ? 0 : (after + block - 1) / block;
}

// A stalled owner keeps none. An owner of unknown speed keeps all: what the server has sent
// into its connection cannot be told, and taking it would fetch it twice. Otherwise the owner
// keeps what may already be on its way (100 ms at its speed), and beyond that, with the
// thief's speed known too, the split that ends both parts soonest (a thief too slow to finish
// a block before the owner would finish it takes none); else half of the remaining bytes, and
// the thief takes at least one block.
//
// The horizon: a block in flight cannot be shared, so a slow peer still fetching one when the
// others are done holds the download up by up to a block at its speed. Neither part of the
// split runs past the horizon where both can stay inside it; where they cannot, the slower
// peer's part does, and the faster peers take on the rest.
int64_t BlocksToKeep(const RunSplitFacts& f) {
    const int64_t blocksAfter = BlocksAfterCurrent(f.blockEnd, f.runEnd, f.block);
    if (f.ownerStalled) {
        return 0;
    }
    if (f.ownerSpeed <= 0) {
        return blocksAfter;
    }
    const int64_t inFlight = static_cast<int64_t>(f.ownerSpeed * kInFlightSeconds);
    const int64_t least =
        std::max<int64_t>(0, (f.position + inFlight - f.blockEnd + f.block - 1) / f.block);
    if (least >= blocksAfter) {
        return blocksAfter;
    }
    if (f.thiefSpeed <= 0) {
        const int64_t split = f.position + (f.runEnd - f.position + 1) / 2;
        const int64_t keep = (split - f.blockEnd + f.block / 2) / f.block;
        return std::clamp<int64_t>(keep, least, blocksAfter - 1);
    }
    int64_t fewest = least;
    int64_t most = blocksAfter;
    if (std::isfinite(f.horizon)) {
        const double block = static_cast<double>(f.block);
        const double ownerCan =
            (f.ownerSpeed * f.horizon - static_cast<double>(f.blockEnd - f.position + 1)) / block;
        const double thiefLeaves =
            (static_cast<double>(f.runEnd - f.blockEnd) - f.thiefSpeed * f.horizon) / block;
        const int64_t ownerMost =
            std::clamp<int64_t>(static_cast<int64_t>(std::floor(ownerCan)), least, blocksAfter);
        const int64_t thiefFewest =
            std::clamp<int64_t>(static_cast<int64_t>(std::ceil(thiefLeaves)), least, blocksAfter);
        if (thiefFewest <= ownerMost) {
            fewest = thiefFewest;
            most = ownerMost;
        } else {
            fewest = most = f.thiefSpeed < f.ownerSpeed ? thiefFewest : ownerMost;
        }
    }
    // From keeping most down to fewest, so a tie keeps more (takes less).
    int64_t best = most;
    double bestTime = std::numeric_limits<double>::infinity();
    for (int64_t keep = most; keep >= fewest; --keep) {
        const int64_t boundary = std::min(f.blockEnd + keep * f.block, f.runEnd);
        const double time = std::max(static_cast<double>(boundary - f.position + 1) / f.ownerSpeed,
                                     static_cast<double>(f.runEnd - boundary) / f.thiefSpeed);
        if (time < bestTime) {
            best = keep;
            bestTime = time;
        }
    }
    return best;
}

// A stalled owner keeps nothing. With both speeds known, the owner keeps what may be on its
// way to it and the cut ends both parts together, the thief's part starting after its
// request's latency; the thief takes nothing unless that ends the block sooner than the owner
// alone would. An unknown speed cuts nothing: the first-byte deadline deals with an owner
// that never answers, and a thief of unknown speed may be the slower one.
int64_t OwnerTailEnd(const RunSplitFacts& f, double thiefLatency) {
    if (f.ownerStalled) {
        return f.position - 1;
    }
    if (f.ownerSpeed <= 0 || f.thiefSpeed <= 0) {
        return f.runEnd;
    }
    const double remaining = static_cast<double>(f.runEnd - f.position + 1);
    const double balanced =
        (thiefLatency + remaining / f.thiefSpeed) / (1.0 / f.ownerSpeed + 1.0 / f.thiefSpeed);
    const double keep = std::ceil(std::max(balanced, std::ceil(f.ownerSpeed * kInFlightSeconds)));
    if (keep >= remaining) {
        return f.runEnd;
    }
    const double shared =
        std::max(keep / f.ownerSpeed, thiefLatency + (remaining - keep) / f.thiefSpeed);
    return shared < remaining / f.ownerSpeed ? f.position + static_cast<int64_t>(keep) - 1
                                             : f.runEnd;
}
