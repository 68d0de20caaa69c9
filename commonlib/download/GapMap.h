// GapMap: which bytes of one download's file are still missing (its gap list, what the meta
// file saves), and, asked with the runs its sources have in flight, which of those bytes no
// source owns and which have not arrived yet. The runs are facts about the sources at the
// moment asked (RunInFlight), never kept here: a source's write position moves on with every
// progress report, without the task.
//
// Bytes become done in one place, Close: a written block, the written part of a run that
// ended, or bytes found good in the data file. A plain value; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "commonlib/download/RangeList.h"

// One source's run, as far as the gaps are concerned.
struct RunInFlight {
    // The block being written (done: its bytes in the data file); none once the run is over.
    std::optional<DownloadBlock> block;
    int64_t runEnd = -1;  // the run's last byte
    // Blocks of the run written whole that the gap list does not know yet.
    std::vector<DownloadBlock> closed;
};

class GapMap {
public:
    // A file of size bytes; no byte of it is missing until Reset or Assign says so.
    explicit GapMap(int64_t size) : m_size(size) {}

    // Every byte is missing (none when the size is 0 or less).
    void Reset();
    // The gaps as a resumed state or a check of the data file found them.
    void Assign(RangeList gaps) { m_gaps = std::move(gaps); }
    void Clear() { m_gaps.clear(); }
    // Bytes in the data file now: they are no longer missing.
    void Close(int64_t start, int64_t end) { SubtractRange(m_gaps, start, end); }
    // Bytes to be fetched again (a block that failed its hash).
    void Reopen(int64_t start, int64_t end) { AddRange(m_gaps, start, end); }

    bool Intersects(int64_t start, int64_t end) const;
    // The bytes from byte 0 on that no gap holds.
    int64_t CompletePrefix() const;
    // No byte of the file is missing.
    bool Complete() const { return IsCompleteUpTo(m_gaps, m_size - 1); }
    const RangeList& gaps() const { return m_gaps; }
    int64_t size() const { return m_size; }

    // The missing bytes no source owns: without any run in flight (from its current block to
    // its end) and without the blocks the runs have closed.
    RangeList Unowned(const std::vector<RunInFlight>& runs) const;
    // The missing bytes that have not arrived: without what the runs have written.
    RangeList NotArrived(const std::vector<RunInFlight>& runs) const;
    // The bytes of the file that have arrived, the runs' written parts included.
    int64_t Completed(const std::vector<RunInFlight>& runs) const;

private:
    // The gaps without the runs' closed blocks, and without each run from its current block
    // on (wholeRuns) or without the written part of its current block.
    RangeList Without(const std::vector<RunInFlight>& runs, bool wholeRuns) const;

    int64_t m_size;
    RangeList m_gaps;
};
