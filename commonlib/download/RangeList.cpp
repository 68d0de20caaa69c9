/*
 * Interval arithmetic on unsorted lists of inclusive ranges, each operation a single pass.
 * AddRange and SubtractRange edit the list in place and keep its ranges disjoint, which the byte
 * count in MissingUpTo relies on.
 */
#include "commonlib/download/RangeList.h"

#include <algorithm>

#include "commonlib/util/CommonUtils.h"

bool AddRange(RangeList& list, int64_t start, int64_t end) {
    if (start > end) {
        return false;
    }
    for (auto it = list.begin(); it != list.end();) {
        if (it->start <= start && end <= it->end) {
            return false;  // already covered
        }
        // Later ranges are tested against the widened bounds: adding 5-24 to {0-9, 20-29} grows to
        // 0-24, then to 0-29. Ranges already passed need no second look, since the added bytes
        // come from a range that was disjoint from them.
        bool overlaps = it->start <= end && start <= it->end;
        if (overlaps) {
            start = std::min(start, it->start);
            end = std::max(end, it->end);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    list.push_back(Range{start, end});
    return true;
}

bool SubtractRange(RangeList& list, int64_t start, int64_t end) {
    if (start > end) {
        return false;
    }
    bool changed = false;
    for (auto it = list.begin(); it != list.end();) {
        if (it->end < start || end < it->start) {
            ++it;
            continue;
        }
        changed = true;
        // The sums end + 1 and start - 1 below are formed only when the range reaches past that
        // side, so INT64_MAX and INT64_MIN can be passed as open limits without overflow.
        if (start <= it->start && it->end <= end) {
            it = list.erase(it);
        } else if (it->start >= start) {
            it->start = end + 1;  // begins inside, ends after
            ++it;
        } else if (it->end <= end) {
            it->end = start - 1;  // begins before, ends inside
            ++it;
        } else {
            // Cutting 10-19 out of 0-29 leaves 0-9 with 20-29 behind it. The tail is copied before
            // the end it needs is overwritten.
            Range after{end + 1, it->end};
            it->end = start - 1;
            it = list.insert(std::next(it), after);
            ++it;
        }
    }
    return changed;
}

bool Intersects(const RangeList& list, int64_t start, int64_t end) {
    return std::any_of(list.begin(), list.end(),
                       [=](const Range& r) { return r.start <= end && start <= r.end; });
}

bool IsCompleteUpTo(const RangeList& list, int64_t x) {
    return std::all_of(list.begin(), list.end(), [x](const Range& r) { return r.start > x; });
}

int64_t MissingUpTo(const RangeList& list, int64_t x) {
    int64_t missing = 0;
    for (const Range& r : list) {
        if (r.start <= x) {
            missing += std::min(r.end, x) - r.start + 1;
        }
    }
    // For {0-9, 20-29} and x = 24 the sum is 10 + 5 = 15. The cap matters when a range starts
    // below 0: -10 to 4 with x = 4 sums to 15 but returns 5.
    return std::min(missing, x + 1);
}

std::u16string RangesText(const RangeList& list) {
    std::u16string text;
    for (const Range& r : list) {
        text += FormatWide(u" %lld-%lld", r.start, r.end);
    }
    return text;
}
