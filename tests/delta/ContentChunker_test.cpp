// The chunker: lengths within its bounds, cuts that follow the bytes, and the same cuts
// however the file is read.
#include "commonlib/delta/ContentChunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "commonlib/delta/ChunkList.h"
#include "platform/Paths.h"
#include "tests/delta/DeltaTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using deltatest::RandomBytes;

// Where the chunks of bytes end.
std::vector<size_t> CutsOf(const std::string& bytes) {
    std::vector<size_t> cuts;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t at = 0; at < bytes.size();) {
        at += NextChunk(data + at, bytes.size() - at).length;
        cuts.push_back(at);
    }
    return cuts;
}

TEST(ContentChunker, TheGearTableIsSplitMix64FromZero) {
    // The first outputs of SplitMix64 from state 0, as its reference implementation gives them.
    EXPECT_EQ(0xe220a8397b1dcdafULL, kGear[0]);
    EXPECT_EQ(0x6e789e6aa1b965f4ULL, kGear[1]);
    EXPECT_EQ(0x06c45d188009454fULL, kGear[2]);
}

TEST(ContentChunker, EveryChunkButTheLastStaysWithinTheBounds) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    std::string repeating;
    for (int i = 0; i < 100000; ++i) {
        repeating += "package ";
    }
    const Row rows[] = {
        {"random bytes", RandomBytes(3 << 20, 1)},
        {"zeros (no cut but the longest)", std::string(1 << 20, '\0')},
        {"a repeating text", repeating},
        {"shorter than the minimum", RandomBytes(kChunkerParams.minBytes - 1, 2)},
        {"one byte", "x"},
    };
    for (const Row& row : rows) {
        const std::vector<size_t> cuts = CutsOf(row.bytes);
        ASSERT_FALSE(cuts.empty()) << row.name;
        EXPECT_EQ(row.bytes.size(), cuts.back()) << row.name;
        size_t start = 0;
        for (size_t i = 0; i < cuts.size(); ++i) {
            const size_t length = cuts[i] - start;
            EXPECT_LE(length, kChunkerParams.maxBytes) << row.name << ", chunk " << i;
            if (i + 1 < cuts.size()) {
                EXPECT_GE(length, kChunkerParams.minBytes) << row.name << ", chunk " << i;
            }
            start = cuts[i];
        }
    }
    // On bytes that do not repeat the lengths are close to their mean.
    const std::vector<size_t> cuts = CutsOf(RandomBytes(8 << 20, 3));
    const double mean = static_cast<double>(8 << 20) / static_cast<double>(cuts.size());
    EXPECT_GT(mean, 600);
    EXPECT_LT(mean, 800);
}

TEST(ContentChunker, AnInsertionMovesOnlyTheCutsNearIt) {
    const std::string old = RandomBytes(4 << 20, 4);
    const size_t at = 1 << 20;
    const std::string inserted = RandomBytes(1000, 5);
    const std::string changed = old.substr(0, at) + inserted + old.substr(at);
    std::set<size_t> oldCuts;
    for (size_t cut : CutsOf(old)) {
        oldCuts.insert(cut);
    }
    // Every cut of the new file, shifted back, is an old cut, except those within a few
    // chunks after the insertion.
    size_t moved = 0;
    for (size_t cut : CutsOf(changed)) {
        const bool before = cut <= at;
        const size_t oldCut = before ? cut : cut - inserted.size();
        if (!oldCuts.contains(oldCut) && !(cut > at && cut <= at + inserted.size())) {
            ++moved;
            EXPECT_LT(cut, at + inserted.size() + 4 * kChunkerParams.maxBytes) << cut;
        }
    }
    EXPECT_LE(moved, 4u);
}

TEST(ContentChunker, AFileReadInPiecesIsCutAsTheBytesInMemory) {
    TempDir dir;
    platform::SetDriveRoots({{u'C', dir.path()}});
    // Longer than the pieces a file is read in, and not a multiple of anything.
    const std::string bytes = RandomBytes((19 << 20) + 12345, 6);
    std::ofstream(dir.path() + "/seed.bin", std::ios::binary) << bytes;
    uint32_t error = 0;
    platform::ScopedFileHandle file(platform::OpenFile(u"C:\\seed.bin", {}, error));
    ASSERT_TRUE(file.valid()) << error;
    ChunkList fromFile, fromMemory;
    ASSERT_TRUE(ChunkListOfFile(file.get(), fromFile, error)) << error;
    ASSERT_TRUE(ChunkListOfBytes(bytes, fromMemory));
    EXPECT_EQ(fromMemory.fileSize, fromFile.fileSize);
    EXPECT_TRUE(fromMemory.chunks == fromFile.chunks);
    ASSERT_EQ(fromMemory.groups.size(), fromFile.groups.size());
    for (size_t g = 0; g < fromMemory.groups.size(); ++g) {
        EXPECT_EQ(fromMemory.groups[g].hash, fromFile.groups[g].hash) << g;
        EXPECT_EQ(fromMemory.groups[g].offset, fromFile.groups[g].offset) << g;
    }
    // Groups end where the bytes say too, so they are many and none is cut by the count.
    EXPECT_GT(fromFile.groups.size(), 200u);
    platform::ReloadDriveRoots();
}

// A file chunked in spans apart (as a seed is, on several threads) cuts where the whole file
// does, but for the first few chunks of each span.
TEST(ContentChunker, SpansChunkedApartCutAsTheWholeFileAfterAFewChunks) {
    TempDir dir;
    platform::SetDriveRoots({{u'C', dir.path()}});
    const std::string bytes = RandomBytes((3 << 20) + 777, 8);
    std::ofstream(dir.path() + "/seed.bin", std::ios::binary) << bytes;
    uint32_t error = 0;
    platform::ScopedFileHandle file(platform::OpenFile(u"C:\\seed.bin", {}, error));
    ASSERT_TRUE(file.valid()) << error;
    ChunkList whole;
    ASSERT_TRUE(ChunkListOfFile(file.get(), whole, error)) << error;
    const auto cuts = [](const ChunkList& list, int64_t from) {
        std::set<int64_t> at;
        int64_t offset = from;
        for (const ChunkEntry& entry : list.chunks) {
            offset += entry.length();
            at.insert(offset);
        }
        return at;
    };
    const std::set<int64_t> wholeCuts = cuts(whole, 0);
    const int64_t size = static_cast<int64_t>(bytes.size());
    const int64_t starts[] = {0, size / 3, 2 * size / 3, size};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ChunkList span;
        ASSERT_TRUE(
            ChunkListOfFileSpan(file.get(), {starts[i], starts[i + 1] - starts[i]}, span, error))
            << error;
        EXPECT_EQ(starts[i + 1], span.fileSize);
        ASSERT_FALSE(span.groups.empty());
        EXPECT_EQ(starts[i], span.groups.front().offset);
        EXPECT_EQ(starts[i + 1], span.groups.back().end());
        // Past its first 16 KiB and before its own end, every cut of the span is the file's.
        size_t kept = 0;
        size_t later = 0;
        for (int64_t cut : cuts(span, starts[i])) {
            if (cut > starts[i] + 16 * 1024 && cut < starts[i + 1]) {
                ++later;
                kept += wholeCuts.count(cut);
            }
        }
        EXPECT_GT(later, 1000u);
        EXPECT_EQ(later, kept);
    }
    platform::ReloadDriveRoots();
}

}  // namespace
