// Inclusive byte ranges of a download and the gap-list operations on them. A gap list is
// unordered and its ranges never overlap; order matters only because blocks are cut from
// its head, so every operation keeps the order stated below.
#pragma once

#include <cstdint>
#include <list>
#include <string>

// The unit a download's gap list is closed and its meta file saved in: a peer's run is cut into
// blocks of at most this size from its start.
constexpr int64_t kDownloadBlockBytes = 5 * 262144;

struct Range {
    int64_t start = 0;
    int64_t end = 0;  // inclusive

    int64_t size() const { return end - start + 1; }
    bool operator==(const Range&) const = default;
};

// One block of a peer's run; `done` counts the bytes written from `start` on. A run cut inside
// its last block leaves that block shorter, down to no bytes at all (end = start - 1).
struct DownloadBlock {
    int64_t start = 0;
    int64_t end = 0;
    uint32_t done = 0;

    int64_t size() const { return end - start + 1; }
};

using RangeList = std::list<Range>;

// Union. Ranges wholly inside [start, end] go; one that overlaps it and sticks out widens it;
// if [start, end] lies inside an existing range nothing changes (false). Touching ranges are
// not merged. The (widened) range is appended; false also when start > end.
bool AddRange(RangeList& list, int64_t start, int64_t end);
// Difference; a range holding [start, end] with bytes on both sides is split, its second part
// inserted right behind it. True when anything changed.
bool SubtractRange(RangeList& list, int64_t start, int64_t end);
// True when a range has a byte in [start, end].
bool Intersects(const RangeList& list, int64_t start, int64_t end);
// True when no range has a byte at or below x.
bool IsCompleteUpTo(const RangeList& list, int64_t x);
// Bytes of the list at or below x, capped at x + 1.
int64_t MissingUpTo(const RangeList& list, int64_t x);
// " %lld-%lld" for every range, as the log lines show them.
std::u16string RangesText(const RangeList& list);
