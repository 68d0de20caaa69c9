// The chunk map of a package: its chunks and groups (ChunkList.h), in a compact binary file
// published beside the package and pinned by the signed script (ChunkMap, ChunkMapSha256).
//
// Two levels, so a client fetches little of it: the head (header and group table) always,
// and the entries of a group only when it needs them (SeedPlan.h). All numbers little-endian:
//
//   offset          bytes  field
//   0               8      "kxchunks"
//   8               4      version: 1 (the chunker of ContentChunker.h, kChunkerParams)
//   12              8      file size
//   20              4      group count G
//   24              4      chunk count C
//   28              18 G   per group: its bytes (4), its chunk count (2), its hash (8), its
//                          sample (4)
//   28 + 18 G       6 C    per chunk, in file order: its entry (ChunkList.h)
//
// The head is the first 28 + 18 G bytes; ChunkMapSha256 is the SHA-256 of the head alone,
// and each group's hash pins its entries, so every part a client fetches can be checked.
//
// Readers refuse another magic or version, a head over kMaxChunkMapHeadBytes or a map over
// kMaxChunkMapBytes, groups that do not add up to the file size and the chunk count, a group
// of no chunks or more than kChunkerParams.maxGroupChunks, chunks outside the chunker's
// lengths (only the file's last chunk may be shorter than its minimum), entries that do not
// add up to their group, do not hash to it or do not begin with its sample, and anything after
// the last entry.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commonlib/delta/ByteSpan.h"
#include "commonlib/delta/ChunkList.h"

inline constexpr size_t kChunkMapHeaderBytes = 28;
inline constexpr size_t kChunkGroupRecordBytes = 18;
// The largest head and map taken: enough for a package of about 8 GiB.
inline constexpr size_t kMaxChunkMapHeadBytes = 4 << 20;
inline constexpr size_t kMaxChunkMapBytes = 80 << 20;

struct ChunkMapLayout {
    int64_t fileSize = 0;
    uint32_t groups = 0;
    uint32_t chunks = 0;
    size_t headBytes = 0;
    size_t totalBytes = 0;
};

// The map file of list (every group's entries known).
std::string EncodeChunkMap(const ChunkList& list);

// The layout the header at the start of bytes announces (at least kChunkMapHeaderBytes of
// the map); nothing, with the reason in error, for a header refused as above.
std::optional<ChunkMapLayout> ReadChunkMapHeader(std::string_view bytes, std::string& error);

// The map as a client knows it after fetching the head (exactly the head's bytes): every
// group, none of their entries (entriesKnown false).
std::optional<ChunkList> ParseChunkMapHead(std::string_view head, std::string& error);

// Where the entries of group index lie in the map file.
ByteSpan EntriesSpanOf(const ChunkList& map, size_t group);

// Takes the entries of the groups whose entries span exactly where (a run of whole groups'
// entries, as EntriesSpanOf gives them, adjacent ones joined) from bytes, the map file's bytes
// there. False, with the reason in error and map unchanged, when where is not such a run or a
// group's entries are refused.
[[nodiscard]] bool LoadChunkEntries(ChunkList& map, ByteSpan where, std::string_view bytes,
                                    std::string& error);

// A whole map file, every group's entries known.
std::optional<ChunkList> ParseChunkMap(std::string_view bytes, std::string& error);
