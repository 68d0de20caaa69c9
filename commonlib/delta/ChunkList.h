// A file cut into chunks and groups (ContentChunker.h), each chunk named by its length and a
// truncated SHA-256 of its bytes: what a chunk map holds (ChunkMap.h), and what a client
// learns of a seed file by chunking it.
//
// A chunk's entry packs 48 bits: the low 13 its length (1..8191), the high 35 the first 35
// bits of the SHA-256 of its bytes (the digest's first 8 bytes read big-endian, shifted right
// by 29). A group's hash is the first 8 bytes of the SHA-256 of its chunks' entries as a map
// stores them (6 bytes each, little-endian), read little-endian: equal groups have equal
// chunks, and a group's entries fetched apart from the map are checked against it. A group's
// sample is the high 32 bits of its first chunk's hash: a client that holds that chunk likely
// holds more of the group.
//
// Plain values; the builder belongs to one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commonlib/crypto/Sha256.h"
#include "commonlib/delta/ByteSpan.h"
#include "commonlib/delta/ContentChunker.h"
#include "platform/File.h"

inline constexpr int kChunkLengthBits = 13;
inline constexpr uint32_t kMaxChunkBytes = (1u << kChunkLengthBits) - 1;
inline constexpr size_t kChunkEntryBytes = 6;

struct ChunkEntry {
    uint64_t packed = 0;

    uint32_t length() const { return static_cast<uint32_t>(packed & kMaxChunkBytes); }
    bool operator==(const ChunkEntry&) const = default;
};

ChunkEntry MakeChunkEntry(uint32_t length, const Sha256Digester::Digest& digest);
// The sample of a group whose first chunk has entry.
inline uint32_t SampleOf(ChunkEntry entry) {
    return static_cast<uint32_t>(entry.packed >> (kChunkLengthBits + 3));
}

struct ChunkGroup {
    int64_t offset = 0;       // of its first byte in the file
    uint32_t bytes = 0;       // its chunks' lengths together
    uint32_t firstChunk = 0;  // index of its first chunk in ChunkList::chunks
    uint32_t chunks = 0;      // how many
    uint64_t hash = 0;
    uint32_t sample = 0;
    bool entriesKnown = true;  // a map's group whose entries were not fetched: false, and its
                               // entries in ChunkList::chunks are zero

    int64_t end() const { return offset + bytes; }
};

struct ChunkList {
    int64_t fileSize = 0;
    std::vector<ChunkGroup> groups;  // in file order, covering it
    std::vector<ChunkEntry> chunks;  // in file order
};

// The 8-byte group hash of entries as a map stores them.
uint64_t GroupHashOf(std::string_view storedEntries, Sha256Digester& digester);
// Appends the 6 stored bytes of an entry.
void AppendStoredEntry(std::string& out, ChunkEntry entry);

// Makes a ChunkList from a file's chunks, in order.
class ChunkListBuilder {
public:
    explicit ChunkListBuilder(const ChunkerParams& params = kChunkerParams);

    // One chunk's bytes and whether its cut ends a group. False when hashing failed.
    [[nodiscard]] bool Add(const uint8_t* bytes, uint32_t length, bool endsGroup);
    // One chunk's entry, its bytes hashed already.
    void AddEntry(ChunkEntry entry, bool endsGroup);
    // The list; the builder is spent.
    ChunkList Finish();

private:
    void EndGroup();

    ChunkerParams m_params;
    ChunkList m_list;
    ChunkGroup m_group;
    std::string m_groupEntries;
    Sha256Digester m_digester;
};

// The chunks of bytes held in memory.
[[nodiscard]] bool ChunkListOfBytes(std::string_view bytes, ChunkList& list,
                                    const ChunkerParams& params = kChunkerParams);

// The chunks of an open file from its first byte to its end, read in large pieces. False with
// a Windows error code (platform/File.h) when a read fails, kErrorGenFailure when hashing did,
// kErrorOperationAborted when stop (checked between pieces) was set.
[[nodiscard]] bool ChunkListOfFile(platform::FileHandle file, ChunkList& list, uint32_t& error,
                                   const ChunkerParams& params = kChunkerParams,
                                   const std::atomic<bool>* stop = nullptr);
// The same for the bytes of span alone (to the file's end when it is shorter), cut as if they
// were a whole file: the groups' offsets are the file's, fileSize is where the bytes end.
// Pieces of a file chunked apart cut as the whole file does from the first cut after a few
// chunks into each piece on.
[[nodiscard]] bool ChunkListOfFileSpan(platform::FileHandle file, ByteSpan span, ChunkList& list,
                                       uint32_t& error,
                                       const ChunkerParams& params = kChunkerParams,
                                       const std::atomic<bool>* stop = nullptr);
