#include "commonlib/delta/ContentChunker.h"

#include <algorithm>

namespace {

// The bytes h depends on: a byte's part is shifted out after 64 more.
constexpr uint32_t kWindowBytes = 64;

}  // namespace

ChunkCut NextChunk(const uint8_t* bytes, size_t size, const ChunkerParams& params) {
    const size_t end = std::min<size_t>(size, params.maxBytes);
    if (end <= params.minBytes) {
        return {static_cast<uint32_t>(end), false};
    }
    // Warm the hash over the window before the first byte that may end the chunk.
    uint64_t h = 0;
    size_t i = params.minBytes - kWindowBytes;
    for (; i + 1 < params.minBytes; ++i) {
        h = (h << 1) + kGear[bytes[i]];
    }
    const size_t normalEnd = std::min<size_t>(end, params.normalBytes);
    for (; i < normalEnd; ++i) {
        h = (h << 1) + kGear[bytes[i]];
        if (h < params.smallBelow) {
            return {static_cast<uint32_t>(i + 1), h < params.groupBelow};
        }
    }
    for (; i < end; ++i) {
        h = (h << 1) + kGear[bytes[i]];
        if (h < params.largeBelow) {
            return {static_cast<uint32_t>(i + 1), h < params.groupBelow};
        }
    }
    return {static_cast<uint32_t>(end), false};
}
