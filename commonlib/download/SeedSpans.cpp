/*
 * Works over two kinds of interval: a ByteSpan's end() is the byte after its last, while a Range's
 * end is the last byte itself. The binary searches need sorted lists; SortedGaps makes the one
 * InsideGaps takes.
 */
#include "commonlib/download/SeedSpans.h"

#include <algorithm>
#include <iterator>

std::vector<ByteSpan> JoinNearSpans(const std::vector<ByteSpan>& spans, int64_t maxApart) {
    std::vector<ByteSpan> joined;
    for (const ByteSpan& span : spans) {
        if (!joined.empty() && span.offset - joined.back().end() <= maxApart) {
            joined.back().length = span.end() - joined.back().offset;
        } else {
            joined.push_back(span);
        }
    }
    return joined;
}

std::vector<Range> SortedGaps(const RangeList& gaps) {
    std::vector<Range> sorted(gaps.begin(), gaps.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    return sorted;
}

bool InsideGaps(const std::vector<Range>& gaps, const ByteSpan& span) {
    // Only the last gap that starts at or before the span can hold it. In a gap of 100 to 199 a
    // span of 50 bytes at 150 fits (199 >= 199), one of 51 does not.
    auto after = std::upper_bound(gaps.begin(), gaps.end(), span.offset,
                                  [](int64_t at, const Range& gap) { return at < gap.start; });
    return after != gaps.begin() && std::prev(after)->end >= span.end() - 1;
}

int64_t BytesWithin(const std::vector<ByteSpan>& spans, int64_t from, int64_t to) {
    int64_t bytes = 0;
    auto it = std::upper_bound(spans.begin(), spans.end(), from,
                               [](int64_t at, const ByteSpan& s) { return at < s.end(); });
    for (; it != spans.end() && it->offset < to; ++it) {
        // Clips spans at both borders: [0,100) and [150,250) within [50,200) give 50 + 50.
        bytes += std::min(it->end(), to) - std::max(it->offset, from);
    }
    return bytes;
}

void CutOut(std::vector<ByteSpan>& spans, int64_t from, int64_t to) {
    std::vector<ByteSpan> kept;
    for (const ByteSpan& span : spans) {
        if (span.end() <= from || span.offset >= to) {
            kept.push_back(span);
            continue;
        }
        // A span across both borders leaves two pieces: 100 bytes at 0 without [40,60) become 40
        // at 0 and 40 at 60.
        if (span.offset < from) {
            kept.push_back({span.offset, from - span.offset});
        }
        if (span.end() > to) {
            kept.push_back({to, span.end() - to});
        }
    }
    spans = std::move(kept);
}
