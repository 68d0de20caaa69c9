// Content-defined chunking: cuts a file where its bytes say, not at fixed offsets, so bytes
// inserted or removed move only the cuts near them and every other chunk keeps its bytes.
//
// A gear hash rolls over the bytes: h = (h << 1) + kGear[byte], so h depends on the last 64
// bytes only. A chunk ends after a byte where h falls below a threshold, with normalised
// chunking (FastCDC): no cut in the first minBytes, a rare cut up to normalBytes, a likelier
// one after it, and a cut at maxBytes whatever the bytes. That keeps the lengths close to
// their mean. The hash starts 64 bytes before minBytes, so whether a byte may end a chunk
// depends on the 64 bytes before it and on nothing else.
//
// Chunks make groups for the two-level chunk map (ChunkMap.h): a cut ends a group when its
// hash is also below groupBelow (a stricter threshold than either cut threshold, so a group
// end is a property of the bytes too), or when the group holds maxGroupChunks chunks.
//
// The gear table is fixed forever (maps are made with it): kGear[i] is output i + 1 of
// SplitMix64 started from state 0. Stateless; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct ChunkerParams {
    uint32_t minBytes;     // no chunk is shorter, but the last one of a file (at least 64)
    uint32_t normalBytes;  // from here on a cut is likelier
    uint32_t maxBytes;     // no chunk is longer
    uint64_t smallBelow;   // before normalBytes: a cut where h < smallBelow
    uint64_t largeBelow;   // from normalBytes: a cut where h < largeBelow
    uint64_t groupBelow;   // a cut ends a group where h < groupBelow (<= smallBelow)
    uint32_t maxGroupChunks;
};

// The threshold below which a hash falls with a chance of one in n.
constexpr uint64_t OneIn(uint64_t n) {
    return UINT64_MAX / n;
}

// The chunker of chunk maps of version 1 (README, "Chunk maps"), its sizes chosen by
// measurement (bench/README.md, "Delta updates"): on bytes that do not repeat a chunk averages
// about 690 bytes and a group about 58 chunks (40 KiB).
inline constexpr ChunkerParams kChunkerParams = {
    .minBytes = 128,
    .normalBytes = 512,
    .maxBytes = 4096,
    .smallBelow = OneIn(2048),
    .largeBelow = OneIn(256),
    .groupBelow = OneIn(256 * 128),
    .maxGroupChunks = 1024,
};

namespace chunker_detail {

constexpr uint64_t SplitMix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

constexpr std::array<uint64_t, 256> MakeGear() {
    std::array<uint64_t, 256> gear{};
    uint64_t state = 0;
    for (uint64_t& value : gear) {
        value = SplitMix64(state);
    }
    return gear;
}

}  // namespace chunker_detail

inline constexpr std::array<uint64_t, 256> kGear = chunker_detail::MakeGear();

struct ChunkCut {
    uint32_t length = 0;     // bytes of the chunk
    bool endsGroup = false;  // its cut is also a group end (the hash's part; the count's part
                             // is the caller's, ChunkList.h)
};

// The first chunk of bytes, which begin at a chunk's start. size must be at least
// params.maxBytes unless the bytes are the rest of the file, so that no cut depends on bytes
// not yet seen. The last chunk of a file may be shorter than minBytes.
ChunkCut NextChunk(const uint8_t* bytes, size_t size, const ChunkerParams& params = kChunkerParams);
