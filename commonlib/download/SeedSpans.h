// The byte spans of a seeding against the data file's gaps: which map entries are fetched
// together, which copies land wholly in the gaps, what stayed filled. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "commonlib/delta/ByteSpan.h"
#include "commonlib/download/RangeList.h"

// Joins spans (in order) at most maxApart bytes apart: the bytes between them come along.
std::vector<ByteSpan> JoinNearSpans(const std::vector<ByteSpan>& spans, int64_t maxApart);
// The gaps in the order of their start.
std::vector<Range> SortedGaps(const RangeList& gaps);
// Whether span lies wholly inside one of the sorted gaps.
bool InsideGaps(const std::vector<Range>& gaps, const ByteSpan& span);
// Bytes of a sorted span list inside [from, to).
int64_t BytesWithin(const std::vector<ByteSpan>& spans, int64_t from, int64_t to);
// spans without [from, to), still in order.
void CutOut(std::vector<ByteSpan>& spans, int64_t from, int64_t to);
