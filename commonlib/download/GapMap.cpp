/*
 * Answers what is still missing by copying the gap list and subtracting what the runs in flight
 * hold or have written; the stored gaps stay untouched by these questions.
 */
#include "commonlib/download/GapMap.h"

#include <algorithm>

void GapMap::Reset() {
    m_gaps.clear();
    // A size of 0 asks for 0 to -1, which AddRange refuses, so the list stays empty.
    AddRange(m_gaps, 0, m_size - 1);
}

bool GapMap::Intersects(int64_t start, int64_t end) const {
    return ::Intersects(m_gaps, start, end);
}

int64_t GapMap::CompletePrefix() const {
    // The list is unordered, so the lowest start needs a full scan; without gaps the prefix is the
    // whole file.
    int64_t prefix = m_size;
    for (const Range& gap : m_gaps) {
        prefix = std::min(prefix, gap.start);
    }
    return prefix;
}

RangeList GapMap::Without(const std::vector<RunInFlight>& runs, bool wholeRuns) const {
    RangeList out = m_gaps;
    for (const RunInFlight& run : runs) {
        for (const DownloadBlock& closed : run.closed) {
            SubtractRange(out, closed.start, closed.end);
        }
        if (!run.block) {
            continue;
        }
        // Example: gap 0-99, block 20-39 with 5 bytes done, run end 79. Whole runs leave 0-19 and
        // 80-99; otherwise 0-19 and 25-99 stay.
        if (wholeRuns) {
            SubtractRange(out, run.block->start, run.runEnd);
        } else if (run.block->done != 0) {
            SubtractRange(out, run.block->start, run.block->start + run.block->done - 1);
        }
    }
    return out;
}

RangeList GapMap::Unowned(const std::vector<RunInFlight>& runs) const {
    return Without(runs, true);
}

RangeList GapMap::NotArrived(const std::vector<RunInFlight>& runs) const {
    return Without(runs, false);
}

int64_t GapMap::Completed(const std::vector<RunInFlight>& runs) const {
    if (Complete()) {
        return m_size;
    }
    return m_size - MissingUpTo(NotArrived(runs), m_size - 1);
}
