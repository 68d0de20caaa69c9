// What the responses for a file carried more than once: a download that resumes must not
// fetch again what it already has, beyond the bounds it promises.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "tools/testserver/TestHttpServer.h"

// Bytes of the file that two or more of the spans carried (of one server or several).
inline int64_t BytesServedTwice(std::vector<ServedSpan> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const ServedSpan& a, const ServedSpan& b) { return a.first < b.first; });
    int64_t carried = 0;
    int64_t distinct = 0;
    int64_t reach = std::numeric_limits<int64_t>::min();  // the end of the bytes seen so far
    for (const ServedSpan& span : spans) {
        carried += span.bytes;
        const int64_t end = span.first + span.bytes;
        if (end > reach) {
            distinct += end - std::max(span.first, reach);
            reach = end;
        }
    }
    return carried - distinct;
}
