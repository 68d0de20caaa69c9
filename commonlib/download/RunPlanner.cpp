#include "commonlib/download/RunPlanner.h"

#include <algorithm>
#include <limits>

#include "commonlib/download/FirstByteDeadline.h"
#include "commonlib/download/RunSplit.h"

namespace {

bool StartsInside(const std::vector<Range>& blocks, int64_t offset) {
    return std::any_of(blocks.begin(), blocks.end(),
                       [offset](const Range& b) { return b.start <= offset && offset <= b.end; });
}

// The last byte the owner keeps if the thief takes what the split gives it: its far blocks
// while it has any, else the rest of its last block from a byte on; runEnd when nothing.
int64_t OwnerNewEnd(const SourceFacts& owner, const SourceFacts& thief, bool stalled,
                    double horizon, int64_t block) {
    RunSplitFacts facts{block,       owner.position, owner.blockEnd, owner.runEnd,
                        owner.speed, thief.speed,    horizon,        stalled};
    if (BlocksAfterCurrent(owner.blockEnd, owner.runEnd, block) > 0 && !stalled) {
        return std::min(owner.blockEnd + BlocksToKeep(facts) * block, owner.runEnd);
    }
    // What the owner does now, not over its whole run: a mirror that slowed to a trickle after
    // a fast start must not be trusted with the last bytes.
    facts.ownerSpeed = owner.recentSpeed;
    return OwnerTailEnd(facts, thief.firstByteMs / 1000.0);
}

}  // namespace

int64_t IdleSources(const std::vector<SourceFacts>& sources) {
    return std::count_if(sources.begin(), sources.end(),
                         [](const SourceFacts& s) { return !s.busy && !s.p2p && !s.resting; });
}

std::optional<Range> PickRun(const RangeList& unowned, const std::vector<Range>& leave, bool p2p,
                             int64_t idleSources, int64_t block) {
    const auto first = std::find_if(unowned.begin(), unowned.end(),
                                    [&](const Range& r) { return !StartsInside(leave, r.start); });
    if (first == unowned.end()) {
        return std::nullopt;
    }
    Range run = *first;
    if (p2p) {
        run.end = std::min(run.end, run.start + kP2PRunBytes - 1);
        return run;
    }
    // The idle sources share what no one owns in whole blocks: one that took it all would have
    // the others take parts of its stream, whose bytes in flight are lost.
    int64_t total = 0;
    for (const Range& r : unowned) {
        total += r.size();
    }
    const int64_t idle = std::max<int64_t>(1, idleSources);
    const int64_t blocks = ((total + idle - 1) / idle + block - 1) / block;
    run.end = std::min(run.end, run.start + blocks * block - 1);
    return run;
}

std::optional<Theft> PlanTheft(const SourceFacts& thief, const std::vector<SourceFacts>& sources,
                               double horizon, int64_t block) {
    if (thief.missedDeadlines > 0) {
        return std::nullopt;
    }
    std::optional<Theft> best;
    int64_t taken = 0;
    for (const SourceFacts& owner : sources) {
        if (owner.id == thief.id || owner.p2p || !owner.running) {
            continue;
        }
        // A source waiting to try again (a refused connection, a busy server's Retry-After) is
        // a stall known in advance: it has no connection, so nothing in flight is lost, and it
        // rests as a spare like any stalled source, so two failing sources cannot pass a run
        // back and forth for ever.
        const bool stalled = owner.silentMs > kStalledMs || owner.retryWaitMs > 0;
        const int64_t end = OwnerNewEnd(owner, thief, stalled, horizon, block);
        const int64_t take = owner.runEnd - end;
        if (take > 0 && (!best || stalled > best->ownerStalled ||
                         (stalled == best->ownerStalled && take > taken))) {
            best = Theft{owner.id, end, stalled};
            taken = take;
        }
    }
    return best;
}

int64_t NextCut(int64_t blockEnd, int64_t end, int64_t block) {
    return end < blockEnd ? blockEnd : blockEnd + ((end - blockEnd) / block + 1) * block;
}

double EndHorizon(int64_t remaining, const std::vector<SourceFacts>& sources) {
    double speeds = 0;
    for (const SourceFacts& source : sources) {
        if (source.p2p) {
            continue;
        }
        if (source.speed <= 0) {
            return std::numeric_limits<double>::infinity();
        }
        speeds += source.speed;
    }
    return speeds > 0 ? static_cast<double>(remaining) / speeds
                      : std::numeric_limits<double>::infinity();
}

std::vector<DeadlineMiss> MissedDeadlines(const std::vector<SourceFacts>& sources) {
    std::vector<DeadlineMiss> misses;
    for (const SourceFacts& source : sources) {
        if (source.awaitingAnswerMs == 0 || source.p2p || !source.running) {
            continue;
        }
        uint32_t slowest = 0;
        for (const SourceFacts& other : sources) {
            if (other.id != source.id && !other.p2p) {
                slowest = std::max(slowest, other.firstByteMs);
            }
        }
        const uint32_t deadline = FirstByteDeadlineMs(slowest);
        if (deadline != 0 && source.awaitingAnswerMs > deadline) {
            misses.push_back({source.id, source.awaitingAnswerMs, deadline});
        }
    }
    return misses;
}
