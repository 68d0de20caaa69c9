// A run of bytes of a file: offset and length (half-open, unlike the download engine's
// inclusive Range). Plain value.
#pragma once

#include <cstdint>

struct ByteSpan {
    int64_t offset = 0;
    int64_t length = 0;

    int64_t end() const { return offset + length; }
    bool operator==(const ByteSpan&) const = default;
};
