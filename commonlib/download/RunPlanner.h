// Who fetches which bytes next, decided over plain facts about the sources (SourceFacts) and
// the gaps, with no peer, socket or clock of its own:
//   - PickRun: the run an idle source takes from what no source owns;
//   - PlanTheft: when nothing is unowned, the part of a run in flight it takes instead (the
//     split's arithmetic is RunSplit.h's), and NextCut, where else that run may end when its
//     stream has passed the cut already;
//   - EndHorizon: when the download would end at the sources' speeds, which the split keeps to;
//   - MissedDeadlines: the sources whose request has waited past the first-byte deadline the
//     others set (FirstByteDeadline.h).
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "commonlib/download/RangeList.h"

// A source silent for longer than this gives up all of its run to an idle one.
constexpr uint32_t kStalledMs = 5000;
// The longest run of a source that is not an HTTP one.
constexpr int64_t kP2PRunBytes = 262144;

// One source at the moment of a decision.
struct SourceFacts {
    int64_t id = 0;               // the peer's identity
    bool p2p = false;             // not an HTTP source
    bool busy = false;            // it has a run, or is stopping
    bool running = false;         // its run's request is queued, on the wire or waiting to retry
    bool resting = false;         // a spare whose wait is not over: it takes no run
    int32_t missedDeadlines = 0;  // first-byte deadlines missed in a row
    // Of its run, while running.
    int64_t position = 0;      // the next byte it writes
    int64_t blockEnd = -1;     // the last byte of its current block
    int64_t runEnd = -1;       // the last byte of its run
    double speed = 0;          // bytes a second of its run, else its sampled average; 0: unknown
    double recentSpeed = 0;    // bytes a second over about the last second of its run
    uint32_t firstByteMs = 0;  // its last answer's wait; 0: none yet
    uint32_t awaitingAnswerMs = 0;  // its request has waited this long so far; 0: not waiting
    uint32_t silentMs = 0;          // since its last bytes, or since its run began
    uint32_t retryWaitMs = 0;       // until its request goes out again; 0: not waiting
};

// Sources that may take a run now: neither busy nor resting, HTTP ones only.
int64_t IdleSources(const std::vector<SourceFacts>& sources);

// The run for an idle source: the first unowned range that does not start inside a block it
// must leave to others, cut to its share (in whole blocks) of all that is unowned among
// idleSources (at least 1); a non-HTTP source takes kP2PRunBytes at most. None when no range
// fits.
std::optional<Range> PickRun(const RangeList& unowned, const std::vector<Range>& leave, bool p2p,
                             int64_t idleSources, int64_t block);

struct Theft {
    int64_t owner = 0;     // the source taken from
    int64_t ownerEnd = 0;  // the last byte it keeps; the thief takes the rest of its run
    bool ownerStalled = false;
};
// The part of a run in flight an idle HTTP thief takes when nothing is unowned: from the owner
// it takes most from, a stalled one (silent past kStalledMs, or waiting to retry) first. Far
// blocks go whole (BlocksToKeep); once the owner holds only its last block, the rest of it
// from a byte on, judged by what the owner does now (OwnerTailEnd). A source that has missed a
// deadline takes nothing: a spare is never in the way of the sources that work.
std::optional<Theft> PlanTheft(const SourceFacts& thief, const std::vector<SourceFacts>& sources,
                               double horizon, int64_t block);
// The next block end of an owner's run after end, its current block ending at blockEnd: where
// else the run may end when its stream has passed end already.
int64_t NextCut(int64_t blockEnd, int64_t end, int64_t block);

// Seconds until the remaining bytes have arrived if every HTTP source keeps its speed; infinite
// while one's is unknown, or when there is none.
double EndHorizon(int64_t remaining, const std::vector<SourceFacts>& sources);

struct DeadlineMiss {
    int64_t id = 0;
    uint32_t waitedMs = 0;
    uint32_t deadlineMs = 0;
};
// The HTTP sources whose request in flight has waited for its answer longer than the deadline
// the slowest answer of the other sources sets; none while no other has answered.
std::vector<DeadlineMiss> MissedDeadlines(const std::vector<SourceFacts>& sources);
