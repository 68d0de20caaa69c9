// The chunk map file: what the writer writes reads back, in one piece or as a client fetches
// it, and a reader refuses every malformed map.
#include "commonlib/delta/ChunkMap.h"

#include <gtest/gtest.h>

#include <functional>

#include "commonlib/crypto/Sha256.h"
#include "tests/delta/DeltaTestSupport.h"

namespace {

using deltatest::RandomBytes;

// Builds chunk lists from fixed-seed random bytes, encodes them as maps, and compares what the map
// readers make of them, whole or in parts. The malformed cases start from one valid map and edit
// its bytes in place through little-endian helpers. When a case needs new entries, the group's
// record, its hash and the header totals are recomputed as well, so that the reader gets as far as
// the check under test. The last test loads entries by span and looks at both the result and the
// flag that says whether a group's entries are known.
ChunkList ChunksOf(const std::string& bytes) {
    ChunkList list;
    EXPECT_TRUE(ChunkListOfBytes(bytes, list));
    return list;
}

void ExpectSameList(const ChunkList& expected, const ChunkList& actual) {
    EXPECT_EQ(expected.fileSize, actual.fileSize);
    EXPECT_TRUE(expected.chunks == actual.chunks);
    // The loop indexes both lists by the same number, so unequal counts must stop here. ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(expected.groups.size(), actual.groups.size());
    for (size_t g = 0; g < expected.groups.size(); ++g) {
        const ChunkGroup& e = expected.groups[g];
        const ChunkGroup& a = actual.groups[g];
        EXPECT_EQ(e.offset, a.offset) << g;
        EXPECT_EQ(e.bytes, a.bytes) << g;
        EXPECT_EQ(e.firstChunk, a.firstChunk) << g;
        EXPECT_EQ(e.chunks, a.chunks) << g;
        EXPECT_EQ(e.hash, a.hash) << g;
        // Only the actual list is asked: whichever way it was read, no group may be left without
        // its entries by now.
        EXPECT_TRUE(a.entriesKnown) << g;
    }
}

TEST(ChunkMap, TheFormatIsPinned) {
    // Published maps are checked against packages by later builds: the chunker, the entries
    // and the layout must never change within version 1.
    const std::string map = EncodeChunkMap(ChunksOf(RandomBytes(1 << 20, 7)));
    EXPECT_EQ("kxchunks", map.substr(0, 8));
    // The C++ standard fixes the output of mt19937_64, so the input is the same on every platform
    // and the digest moves only when the chunker, the entry hashes or the encoding do.
    EXPECT_EQ("4e612137f7a99b74281eb95f85bc5149f50e011ef532bfc9b0f83b1c02817c98", Sha256Hex(map));
}

TEST(ChunkMap, WhatIsWrittenReadsBackWholeOrGroupByGroup) {
    // Size 0 is the empty file, 1 and 100 lie below the 128-byte minimum and so make a single
    // short chunk, and 3 MiB makes enough groups for many runs of three.
    for (size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{3 << 20}}) {
        const ChunkList list = ChunksOf(RandomBytes(size, 8));
        const std::string map = EncodeChunkMap(list);
        std::string error;
        std::optional<ChunkList> whole = ParseChunkMap(map, error);
        ASSERT_TRUE(whole) << size << ": " << error;
        ExpectSameList(list, *whole);

        // As a client: the header, then the head, then the entries in runs of a few groups.
        const std::optional<ChunkMapLayout> layout = ReadChunkMapHeader(map, error);
        ASSERT_TRUE(layout) << error;
        EXPECT_EQ(map.size(), layout->totalBytes);
        std::optional<ChunkList> fetched =
            ParseChunkMapHead(map.substr(0, layout->headBytes), error);
        ASSERT_TRUE(fetched) << size << ": " << error;
        // The head carries group records but no entries, so a group that claimed to know its
        // entries here would be planned from nothing.
        for (const ChunkGroup& group : fetched->groups) {
            EXPECT_FALSE(group.entriesKnown);
        }
        // Steps by three groups, and the last run takes what is left: seven groups load as 0-2,
        // 3-5 and 6.
        for (size_t g = 0; g < fetched->groups.size(); g += 3) {
            std::vector<size_t> groups;
            for (size_t k = g; k < std::min(g + 3, fetched->groups.size()); ++k) {
                groups.push_back(k);
            }
            // Entries of neighbouring groups lie back to back, so one span from the first group's
            // start to the last group's end covers the run. Groups of 2, 1 and 3 chunks make 6
            // entries of 6 bytes, a span of 36.
            ByteSpan span = EntriesSpanOf(*fetched, groups.front());
            span.length = EntriesSpanOf(*fetched, groups.back()).end() - span.offset;
            ASSERT_TRUE(
                LoadChunkEntries(*fetched, span, map.substr(span.offset, span.length), error))
                << error;
        }
        ExpectSameList(list, *fetched);
    }
}

// A valid map of a few groups, changed by each row.
struct Row {
    const char* name;
    // Edits a fresh copy of the valid map, so no row sees another row's damage.
    std::function<void(std::string& map)> change;
    const char* refusal;  // part of the reason given
};

// Writes the low bytes of value, least significant first, over what is there: Put(map, 8, 2, 4)
// stores 02 00 00 00. The map does not grow, so at + bytes must lie within it.
void Put(std::string& map, size_t at, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        map[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The inverse of Put. It reads from the highest byte down, so the stored bytes 34 12 give 0x12 and
// then 0x1234. The cast to uint8_t keeps a byte above 0x7F from being sign-extended into the upper
// bits.
uint64_t Get(const std::string& map, size_t at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = bytes; i-- > 0;) {
        value = (value << 8) | static_cast<uint8_t>(map[at + i]);
    }
    return value;
}

// Replaces group g's record and entries by those of the given entries, with a matching hash,
// so that only what the row means to break is broken.
void RewriteGroup(std::string& map, size_t g, const std::vector<uint64_t>& entries) {
    // Header fields used in these tests: version at 8 (4 bytes), file size at 12 (8), group count
    // at 20 (4), chunk count at 24 (4).
    const size_t groups = Get(map, 20, 4);
    const size_t head = kChunkMapHeaderBytes + groups * kChunkGroupRecordBytes;
    size_t first = 0;
    // Records do not say where their entries start; that is the sum of the chunk counts before
    // them. With counts 5 and 9 ahead of it, group 2 starts at entry 14.
    for (size_t k = 0; k < g; ++k) {
        first += Get(map, kChunkMapHeaderBytes + k * kChunkGroupRecordBytes + 4, 2);
    }
    // Fields within a record: bytes at 0 (4 bytes), chunk count at 4 (2), hash at 6 (8), sample at
    // 14 (4).
    const size_t record = kChunkMapHeaderBytes + g * kChunkGroupRecordBytes;
    // Read before the record is overwritten below, because both the replacement and the new chunk
    // total need the old count.
    const size_t oldCount = Get(map, record + 4, 2);
    std::string stored;
    uint64_t bytes = 0;
    for (uint64_t packed : entries) {
        AppendStoredEntry(stored, ChunkEntry{packed});
        bytes += packed & kMaxChunkBytes;
    }
    // This may change the map's length, but the entries come after the head, so the record and
    // header offsets stay right.
    map.replace(head + first * kChunkEntryBytes, oldCount * kChunkEntryBytes, stored);
    Sha256Digester digester;
    Put(map, record, bytes, 4);
    Put(map, record + 4, entries.size(), 2);
    Put(map, record + 6, GroupHashOf(stored, digester), 8);
    // The sample comes from the group's first chunk, so entries must not be empty.
    Put(map, record + 14, SampleOf(ChunkEntry{entries.front()}), 4);
    // Swaps the group's old share of the total for the new one: 600 chunks with 12 replaced by 2
    // become 590.
    Put(map, 24, Get(map, 24, 4) - oldCount + entries.size(), 4);
    // The file size follows the group's bytes.
    uint64_t fileSize = 0;
    for (size_t k = 0; k < groups; ++k) {
        fileSize += Get(map, kChunkMapHeaderBytes + k * kChunkGroupRecordBytes, 4);
    }
    Put(map, 12, fileSize, 8);
}

TEST(ChunkMap, AReaderRefusesEveryMalformedMap) {
    const std::string valid = EncodeChunkMap(ChunksOf(RandomBytes(400 << 10, 9)));
    // Several rows rewrite group 1, which therefore needs to exist and not be the last group,
    // where the rule for a short final chunk would apply.
    ASSERT_GE(Get(valid, 20, 4), 4u);
    const size_t head = kChunkMapHeaderBytes + Get(valid, 20, 4) * kChunkGroupRecordBytes;
    // Each row names part of the expected reason, so a map refused by some other check fails its
    // row too.
    const Row rows[] = {
        {"another magic", [](std::string& m) { m[0] = 'K'; }, "not a chunk map"},
        {"version 2", [](std::string& m) { Put(m, 8, 2, 4); }, "version 1"},
        {"the header cut short", [](std::string& m) { m.resize(kChunkMapHeaderBytes - 1); },
         "not a chunk map"},
        {"a byte after the last entry", [](std::string& m) { m += 'x'; }, "its header says"},
        {"the last entry cut short", [](std::string& m) { m.pop_back(); }, "its header says"},
        {"a file size one byte longer than the groups",
         [](std::string& m) { Put(m, 12, Get(m, 12, 8) + 1, 8); }, "add up"},
        {"a file size the chunk count cannot make",
         [](std::string& m) { Put(m, 12, Get(m, 24, 4) * kChunkerParams.maxBytes + 1, 8); },
         "do not fit"},
        {"more groups than chunks", [](std::string& m) { Put(m, 20, Get(m, 24, 4) + 1, 4); },
         "do not fit"},
        {"a head over the cap",
         [](std::string& m) {
             Put(m, 20, kMaxChunkMapHeadBytes / kChunkGroupRecordBytes, 4);
             // The chunk count is raised along with the group count, or the map would be refused
             // for having more groups than chunks before its size mattered.
             Put(m, 24, kMaxChunkMapHeadBytes / kChunkGroupRecordBytes, 4);
         },
         "larger than"},
        {"a map over the cap",
         [](std::string& m) { Put(m, 24, kMaxChunkMapBytes / kChunkEntryBytes, 4); },
         "larger than"},
        {"a group of no chunks", [](std::string& m) { Put(m, kChunkMapHeaderBytes + 4, 0, 2); },
         "malformed"},
        {"a group of more chunks than a group may hold",
         [](std::string& m) {
             Put(m, kChunkMapHeaderBytes + 4, kChunkerParams.maxGroupChunks + 1, 2);
         },
         "malformed"},
        {"a group's chunk counts that do not add up",
         [](std::string& m) {
             // The header's chunk total keeps its old value, so the counts in the records now sum
             // to one more than it.
             Put(m, kChunkMapHeaderBytes + 4, Get(m, kChunkMapHeaderBytes + 4, 2) + 1, 2);
         },
         "add up"},
        {"an entry changed after its group was hashed",
         [head](std::string& m) { m[head + 3] = static_cast<char>(m[head + 3] ^ 0x40); },
         "do not hash to it"},
        {"a chunk of no bytes",
         [](std::string& m) {
             // 7 and 8 are arbitrary chunk hashes. The second entry leaves its length bits at 0,
             // while the first has an ordinary length and gives no other reason to refuse.
             RewriteGroup(m, 1, {(7ULL << kChunkLengthBits) | 2000, 8ULL << kChunkLengthBits});
         },
         "length of 0"},
        {"a chunk longer than the chunker's longest",
         [](std::string& m) {
             RewriteGroup(m, 1,
                          {(7ULL << kChunkLengthBits) | (kChunkerParams.maxBytes + 1),
                           (8ULL << kChunkLengthBits) | 1000});
         },
         "length of 4097"},
        {"a chunk shorter than the minimum before the last",
         [](std::string& m) {
             // Only the last chunk of the whole file may be this short, and here another chunk
             // follows in the same group.
             RewriteGroup(m, 1,
                          {(7ULL << kChunkLengthBits) | (kChunkerParams.minBytes - 1),
                           (8ULL << kChunkLengthBits) | 2000});
         },
         "length of 127"},
        {"a group's sample that is not its first chunk's",
         [](std::string& m) {
             // The group hash covers the stored entries and not the record, so it still matches
             // and the reader reaches the sample check.
             const size_t sample = kChunkMapHeaderBytes + kChunkGroupRecordBytes + 14;
             m[sample] = static_cast<char>(m[sample] ^ 1);
         },
         "is not its sample"},
        {"a group whose entries do not add up to its bytes",
         [](std::string& m) {
             RewriteGroup(m, 1, {(7ULL << kChunkLengthBits) | 2000});
             const size_t record = kChunkMapHeaderBytes + kChunkGroupRecordBytes;
             Put(m, record, 2001, 4);
             // The file size grows by the same byte as the record, so the groups still add up to
             // it and only the 2000 bytes of entries disagree with the 2001 recorded.
             Put(m, 12, Get(m, 12, 8) + 1, 8);
         },
         "do not add up to it"},
    };
    for (const Row& row : rows) {
        std::string map = valid;
        row.change(map);
        std::string error;
        EXPECT_FALSE(ParseChunkMap(map, error)) << row.name;
        EXPECT_NE(std::string::npos, error.find(row.refusal)) << row.name << ": " << error;
    }
    // The rewriting itself leaves a valid map.
    std::string rewritten = valid;
    // Without this control, a mistake in RewriteGroup could be what gets the rows above refused.
    RewriteGroup(rewritten, 1, {(7ULL << kChunkLengthBits) | 2000});
    std::string error;
    EXPECT_TRUE(ParseChunkMap(rewritten, error)) << error;
}

TEST(ChunkMap, EntriesAreTakenOnlyAsRunsOfWholeGroups) {
    const std::string map = EncodeChunkMap(ChunksOf(RandomBytes(400 << 10, 10)));
    std::string error;
    const std::optional<ChunkMapLayout> layout = ReadChunkMapHeader(map, error);
    ASSERT_TRUE(layout) << error;
    const std::optional<ChunkList> head =
        ParseChunkMapHead(map.substr(0, layout->headBytes), error);
    ASSERT_TRUE(head) << error;
    const ByteSpan first = EntriesSpanOf(*head, 0);
    const ByteSpan second = EntriesSpanOf(*head, 1);
    struct SpanRow {
        const char* name;
        ByteSpan span;
    };
    // A stored entry is 6 bytes, so the first two spans still fall on entry boundaries and are
    // wrong only in splitting a group. Group 0's entries directly follow the head, so 14 bytes
    // earlier is inside it.
    const SpanRow rows[] = {
        {"starting inside a group", {first.offset + 6, first.length - 6}},
        {"ending inside a group", {first.offset, first.length + 6}},
        {"in the head", {first.offset - 14, first.length + 14}},
        {"past the end", {static_cast<int64_t>(map.size()), 6}},
        {"empty", {second.offset, 0}},
    };
    for (const SpanRow& row : rows) {
        ChunkList loaded = *head;
        // substr throws when its start is beyond the end, hence the clamp. The span past the end
        // yields no bytes at all.
        const std::string bytes =
            map.substr(std::min(static_cast<size_t>(row.span.offset), map.size()),
                       static_cast<size_t>(row.span.length));
        EXPECT_FALSE(LoadChunkEntries(loaded, row.span, bytes, error)) << row.name;
        EXPECT_FALSE(loaded.groups[0].entriesKnown) << row.name;
    }
    // Bytes of another place of the map are refused, and nothing is taken.
    ChunkList loaded = *head;
    // The length is right for group 0 but the bytes are not, so only the content can give it away.
    EXPECT_FALSE(LoadChunkEntries(loaded, first, map.substr(second.offset, first.length), error));
    EXPECT_FALSE(loaded.groups[0].entriesKnown);
    // The same list still accepts group 1 after the refusal, and without group 0 having been
    // loaded first.
    EXPECT_TRUE(LoadChunkEntries(loaded, second, map.substr(second.offset, second.length), error))
        << error;
    EXPECT_TRUE(loaded.groups[1].entriesKnown);
}

}  // namespace
