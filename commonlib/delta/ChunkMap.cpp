/*
 * Turns a chunk list into its binary form and reads it back, refusing input whose parts disagree.
 * Reading goes in layers: the header bounds the sizes, the group table yields offsets and first
 * chunks as running sums, and entries are then checked group by group against that table.
 * ParseChunkMap runs these layers over one buffer; a caller with partial bytes parses the head
 * first and then loads spans of entries into the resulting list. A refusal returns nothing or
 * false and leaves its reason in error, which success does not clear.
 */
#include "commonlib/delta/ChunkMap.h"

#include <algorithm>

namespace {

// Its eight characters fill offsets 0 to 7. The reader uses fixed offsets from 8 on, so a magic of
// another length would shift the fields away from them.
constexpr std::string_view kMagic = "kxchunks";
constexpr uint32_t kVersion = 1;

// Appends the lowest byte first: 0x1234 in 2 bytes becomes 34 12. Higher bytes that do not fit are
// dropped, so the caller must pass a value within the width; 70000 in 2 bytes would read back as
// 4464.
void PutLittle(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// Walks from the last byte to the first, so 34 12 gives 0x12 and then 0x1234. It checks no bounds:
// the caller must have made sure that at + count lies within bytes, and count may be 8 at most.
uint64_t GetLittle(std::string_view bytes, size_t at, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i-- > 0;) {
        // Without the cast to uint8_t, a byte of 0x80 or more would be sign-extended where char is
        // signed and overwrite the bits gathered so far.
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    }
    return value;
}

template <typename T>
std::optional<T> Refuse(std::string& error, std::string why) {
    error = std::move(why);
    return std::nullopt;
}

int64_t HeadBytesOf(const ChunkList& map) {
    return static_cast<int64_t>(kChunkMapHeaderBytes + map.groups.size() * kChunkGroupRecordBytes);
}

// The lengths a chunk at index of a file of chunkCount chunks may have.
bool LengthAllowed(uint32_t length, size_t index, size_t chunkCount) {
    // The end of the file can cut its last chunk short, so that one may go down to 1 byte. A
    // length of 0 is refused at every index.
    const uint32_t shortest = index + 1 == chunkCount ? 1 : kChunkerParams.minBytes;
    return length >= shortest && length <= kChunkerParams.maxBytes;
}

// The entries of group g read from stored (its 6-byte entries), checked; nothing on a
// refusal, with the reason in error.
std::optional<std::vector<ChunkEntry>> GroupEntries(const ChunkList& map, size_t g,
                                                    std::string_view stored,
                                                    Sha256Digester& digester, std::string& error) {
    const ChunkGroup& group = map.groups[g];
    // The hash covers the stored bytes as they are, so it is compared before any of them is
    // decoded.
    if (GroupHashOf(stored, digester) != group.hash) {
        return Refuse<std::vector<ChunkEntry>>(
            error, "the entries of group " + std::to_string(g) + " do not hash to it");
    }
    std::vector<ChunkEntry> entries(group.chunks);
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < group.chunks; ++i) {
        entries[i].packed = GetLittle(stored, i * kChunkEntryBytes, kChunkEntryBytes);
        // The index counts from the start of the file, not of the group; otherwise the last chunk
        // of each group would be allowed to be short.
        if (!LengthAllowed(entries[i].length(), group.firstChunk + i, map.chunks.size())) {
            return Refuse<std::vector<ChunkEntry>>(
                error, "chunk " + std::to_string(group.firstChunk + i) + " has a length of " +
                           std::to_string(entries[i].length()) + " bytes");
        }
        bytes += entries[i].length();
    }
    // Later groups get their offsets from group.bytes, while chunks inside a group are placed by
    // adding up lengths. Both must agree or planned chunks would land at wrong target offsets.
    if (bytes != group.bytes) {
        return Refuse<std::vector<ChunkEntry>>(
            error, "the chunks of group " + std::to_string(g) + " do not add up to it");
    }
    // front() needs a group with at least one chunk, which ParseChunkMapHead has made sure of.
    if (SampleOf(entries.front()) != group.sample) {
        return Refuse<std::vector<ChunkEntry>>(
            error, "the first chunk of group " + std::to_string(g) + " is not its sample");
    }
    return entries;
}

// The layout of a head (whole: false) or a whole map that bytes must be exactly.
std::optional<ChunkMapLayout> LayoutOfExactly(std::string_view bytes, bool whole,
                                              std::string& error) {
    const std::optional<ChunkMapLayout> layout = ReadChunkMapHeader(bytes, error);
    if (!layout) {
        return std::nullopt;
    }
    const size_t expected = whole ? layout->totalBytes : layout->headBytes;
    // Extra bytes are refused as well as missing ones. After this check the group table can be
    // read by index without further bounds checks.
    if (bytes.size() != expected) {
        return Refuse<ChunkMapLayout>(error, std::string(whole ? "the map" : "the head") + " is " +
                                                 std::to_string(bytes.size()) +
                                                 " bytes, its header says " +
                                                 std::to_string(expected));
    }
    return layout;
}

}  // namespace

std::string EncodeChunkMap(const ChunkList& list) {
    std::string out(kMagic);
    PutLittle(out, kVersion, 4);
    PutLittle(out, static_cast<uint64_t>(list.fileSize), 8);
    PutLittle(out, list.groups.size(), 4);
    PutLittle(out, list.chunks.size(), 4);
    // The record takes 4 + 2 + 8 + 4 = 18 bytes, in the order ParseChunkMapHead reads it. A
    // group's offset and first chunk are not stored, because the reader rebuilds them from the
    // preceding groups.
    for (const ChunkGroup& group : list.groups) {
        PutLittle(out, group.bytes, 4);
        PutLittle(out, group.chunks, 2);
        PutLittle(out, group.hash, 8);
        PutLittle(out, group.sample, 4);
    }
    for (const ChunkEntry& entry : list.chunks) {
        AppendStoredEntry(out, entry);
    }
    return out;
}

std::optional<ChunkMapLayout> ReadChunkMapHeader(std::string_view bytes, std::string& error) {
    // The size test comes first because the reads below use fixed offsets up to byte 27.
    if (bytes.size() < kChunkMapHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic) {
        return Refuse<ChunkMapLayout>(error, "not a chunk map");
    }
    if (GetLittle(bytes, 8, 4) != kVersion) {
        return Refuse<ChunkMapLayout>(error, "not a chunk map of version 1");
    }
    ChunkMapLayout layout;
    const uint64_t fileSize = GetLittle(bytes, 12, 8);
    layout.groups = static_cast<uint32_t>(GetLittle(bytes, 20, 4));
    layout.chunks = static_cast<uint32_t>(GetLittle(bytes, 24, 4));
    // The counts are widened to 64 bits before multiplying, so that even the largest 32-bit counts
    // cannot wrap round to a small size and pass the limits below.
    const uint64_t headBytes =
        kChunkMapHeaderBytes + uint64_t{layout.groups} * kChunkGroupRecordBytes;
    const uint64_t totalBytes = headBytes + uint64_t{layout.chunks} * kChunkEntryBytes;
    // These limits hold before ParseChunkMapHead sizes its vectors from the counts, so a header
    // alone cannot ask for more memory than a map of the largest size needs.
    if (headBytes > kMaxChunkMapHeadBytes || totalBytes > kMaxChunkMapBytes) {
        return Refuse<ChunkMapLayout>(error, "larger than a chunk map may be");
    }
    // Every chunk but the last has at least the chunker's minimum, none more than its
    // maximum, and every group holds one chunk at least.
    const uint64_t chunks = layout.chunks;
    // Three chunks, for example, allow a file of 2 * 128 + 1 = 257 up to 3 * 4096 = 12288 bytes.
    // No chunks is a case of its own, since chunks - 1 would wrap.
    const bool sizeFits = chunks == 0 ? fileSize == 0
                                      : fileSize >= (chunks - 1) * kChunkerParams.minBytes + 1 &&
                                            fileSize <= chunks * kChunkerParams.maxBytes;
    // With at most 1024 chunks to a group, 1025 chunks need two groups or more. An empty file has
    // no chunks and therefore no groups.
    if (!sizeFits || layout.groups > layout.chunks ||
        uint64_t{layout.groups} * kChunkerParams.maxGroupChunks < chunks) {
        return Refuse<ChunkMapLayout>(error, "its counts do not fit its file size");
    }
    layout.fileSize = static_cast<int64_t>(fileSize);
    layout.headBytes = static_cast<size_t>(headBytes);
    layout.totalBytes = static_cast<size_t>(totalBytes);
    return layout;
}

std::optional<ChunkList> ParseChunkMapHead(std::string_view head, std::string& error) {
    const std::optional<ChunkMapLayout> layout = LayoutOfExactly(head, false, error);
    if (!layout) {
        return std::nullopt;
    }
    ChunkList map;
    map.fileSize = layout->fileSize;
    // The list gets its full length now, so that entries loaded later go straight to their file
    // index. Until then entriesKnown tells which slots hold real entries.
    map.chunks.resize(layout->chunks);
    map.groups.resize(layout->groups);
    // Running sums give each group its place: groups of 40000 and 30000 bytes start at offsets 0
    // and 40000.
    int64_t offset = 0;
    uint64_t chunks = 0;
    for (uint32_t g = 0; g < layout->groups; ++g) {
        const size_t at = kChunkMapHeaderBytes + g * kChunkGroupRecordBytes;
        ChunkGroup& group = map.groups[g];
        group.offset = offset;
        group.bytes = static_cast<uint32_t>(GetLittle(head, at, 4));
        group.firstChunk = static_cast<uint32_t>(chunks);
        group.chunks = static_cast<uint32_t>(GetLittle(head, at + 4, 2));
        group.hash = GetLittle(head, at + 6, 8);
        group.sample = static_cast<uint32_t>(GetLittle(head, at + 14, 4));
        group.entriesKnown = false;
        // A chunk has 1 to 4096 bytes, so a group of two must have 2 to 8192. Refusing empty
        // groups also keeps firstChunk strictly rising, which the search in LoadChunkEntries
        // needs.
        if (group.chunks == 0 || group.chunks > kChunkerParams.maxGroupChunks ||
            group.bytes < group.chunks ||
            group.bytes > uint64_t{group.chunks} * kChunkerParams.maxBytes) {
            return Refuse<ChunkList>(error, "group " + std::to_string(g) + " is malformed");
        }
        offset += group.bytes;
        chunks += group.chunks;
    }
    // Each group can be plausible while the sums are not. Equality here keeps every group's chunks
    // inside map.chunks, where LoadChunkEntries will copy them.
    if (offset != map.fileSize || chunks != layout->chunks) {
        return Refuse<ChunkList>(error, "its groups do not add up to its file size and chunks");
    }
    return map;
}

// With two groups the head is 28 + 36 = 64 bytes; if the first holds 100 chunks, the second's
// entries start at 64 + 600 = 664. The group index is not checked.
ByteSpan EntriesSpanOf(const ChunkList& map, size_t group) {
    return {HeadBytesOf(map) + int64_t{map.groups[group].firstChunk} * int64_t{kChunkEntryBytes},
            int64_t{map.groups[group].chunks} * int64_t{kChunkEntryBytes}};
}

// Checks the whole run before changing the map: groups are decoded into a side list, and they are
// copied in after the last one has passed.
bool LoadChunkEntries(ChunkList& map, ByteSpan where, std::string_view bytes, std::string& error) {
    if (static_cast<int64_t>(bytes.size()) != where.length) {
        error = "the bytes are not the span's";
        return false;
    }
    // The group whose entries start at where.offset.
    const int64_t fromHead = where.offset - HeadBytesOf(map);
    // Finds the first group whose firstChunk is not below the wanted chunk. With groups of 100 and
    // 50 chunks, byte 600 is chunk 100 and gives group 1, while byte 606 is chunk 101 and gives
    // the end.
    const auto first = std::lower_bound(
        map.groups.begin(), map.groups.end(), fromHead / int64_t{kChunkEntryBytes},
        [](const ChunkGroup& group, int64_t chunk) { return group.firstChunk < chunk; });
    size_t g = static_cast<size_t>(first - map.groups.begin());
    // The division above rounds, so the exact offset is compared here. The test for the end must
    // precede EntriesSpanOf, which indexes the groups.
    if (where.length <= 0 || fromHead < 0 || fromHead % int64_t{kChunkEntryBytes} != 0 ||
        g == map.groups.size() || EntriesSpanOf(map, g).offset != where.offset) {
        error = "the span does not start at a group's entries";
        return false;
    }
    Sha256Digester digester;
    std::vector<std::pair<size_t, std::vector<ChunkEntry>>> loaded;
    int64_t at = 0;
    for (; at < where.length && g < map.groups.size(); ++g) {
        const ByteSpan span = EntriesSpanOf(map, g);
        // The span ends inside this group. Stopping leaves at short of where.length, which the
        // check after the loop refuses.
        if (at + span.length > where.length) {
            break;
        }
        std::optional<std::vector<ChunkEntry>> entries = GroupEntries(
            map, g, bytes.substr(static_cast<size_t>(at), static_cast<size_t>(span.length)),
            digester, error);
        if (!entries) {
            return false;
        }
        loaded.emplace_back(g, std::move(*entries));
        at += span.length;
    }
    if (at != where.length) {
        error = "the span does not end at a group's entries";
        return false;
    }
    for (auto& [index, entries] : loaded) {
        ChunkGroup& group = map.groups[index];
        std::copy(entries.begin(), entries.end(), map.chunks.begin() + group.firstChunk);
        group.entriesKnown = true;
    }
    return true;
}

std::optional<ChunkList> ParseChunkMap(std::string_view bytes, std::string& error) {
    const std::optional<ChunkMapLayout> layout = LayoutOfExactly(bytes, true, error);
    if (!layout) {
        return std::nullopt;
    }
    std::optional<ChunkList> map = ParseChunkMapHead(bytes.substr(0, layout->headBytes), error);
    // An empty file's map ends with its head, and LoadChunkEntries refuses a span of length 0, so
    // the call is skipped.
    if (map && layout->chunks > 0) {
        const ByteSpan all{static_cast<int64_t>(layout->headBytes),
                           static_cast<int64_t>(layout->totalBytes - layout->headBytes)};
        if (!LoadChunkEntries(*map, all, bytes.substr(layout->headBytes), error)) {
            return std::nullopt;
        }
    }
    return map;
}
