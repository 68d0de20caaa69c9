// Seeding a data file from real seed files: what is copied is the target's bytes, a seed that
// changed after it was chunked costs refetches only, and the map as a client fetches it (the
// head and the entries worth loading) plans what the whole map plans.
#include "commonlib/delta/SeedCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commonlib/delta/ChunkMap.h"
#include "platform/Paths.h"
#include "tests/delta/DeltaTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace {

using deltatest::RandomBytes;

// bytes with count stretches of length bytes replaced, spread evenly from offset 1234.
std::string Changed(std::string bytes, int count, size_t length, uint64_t seed) {
    const size_t step = bytes.size() / static_cast<size_t>(count);
    for (int i = 0; i < count; ++i) {
        bytes.replace(1234 + static_cast<size_t>(i) * step, length,
                      RandomBytes(length, seed + static_cast<uint64_t>(i)));
    }
    return bytes;
}

class SeedCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        platform::SetDriveRoots({{u'C', m_dir.path()}});
    }
    void TearDown() override { platform::ReloadDriveRoots(); }

    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(m_dir.path() + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
    }

    platform::FileHandle Open(const std::string& name, platform::FileAccess access) {
        std::u16string path = u"C:\\";
        path.append(name.begin(), name.end());
        platform::FileOpenOptions options;
        options.access = access;
        options.creation = access == platform::FileAccess::Read
                               ? platform::FileCreation::OpenExisting
                               : platform::FileCreation::OpenAlways;
        uint32_t error = 0;
        const platform::FileHandle file = platform::OpenFile(path, options, error);
        EXPECT_NE(platform::kInvalidFileHandle, file) << name << ": " << error;
        return file;
    }

    std::string Bytes(const std::string& name) { return ReadFileBytes(m_dir.path() + "/" + name); }

    static ChunkList ChunksOf(const std::string& bytes) {
        ChunkList list;
        EXPECT_TRUE(ChunkListOfBytes(bytes, list));
        return list;
    }

    TempDir m_dir;
};

// The data file holds target's bytes in every filled span, and nothing outside them.
void ExpectFilledWithTarget(const SeedCopyResult& result, const std::string& data,
                            const std::string& target) {
    int64_t filled = 0;
    int64_t end = 0;
    for (const ByteSpan& span : result.filled) {
        ASSERT_LE(span.end(), static_cast<int64_t>(target.size()));
        ASSERT_LE(span.end(), static_cast<int64_t>(data.size()));
        EXPECT_TRUE(data.compare(span.offset, span.length, target, span.offset, span.length) == 0)
            << "filled span " << span.offset << "+" << span.length;
        EXPECT_TRUE(data.find_first_not_of('\0', end) >= static_cast<size_t>(span.offset))
            << "a byte written before " << span.offset;
        filled += span.length;
        end = span.end();
    }
    EXPECT_EQ(filled, result.copiedBytes);
}

TEST_F(SeedCopy, AnOlderPackageFillsWhatItHoldsAndTheRestIsLeftToFetch) {
    const std::string old = RandomBytes(6 << 20, 11);
    std::string target = Changed(old, 20, 3000, 100);
    target.insert(3 << 20, RandomBytes(100000, 200));
    Write("old.bin", old);
    platform::ScopedFileHandle seed(Open("old.bin", platform::FileAccess::Read));
    platform::ScopedFileHandle data(Open("new.nvdt", platform::FileAccess::Write));

    const SeedCopyResult result = SeedDataFile(ChunksOf(target), {seed.get()}, data.get());
    ASSERT_EQ(0u, result.error);
    EXPECT_EQ(0, result.refusedBytes);
    const std::string written = Bytes("new.nvdt");
    ExpectFilledWithTarget(result, written, target);
    // Everything but the changed and inserted bytes and the chunks around them came from the
    // seed.
    const int64_t changed = 20 * 3000 + 100000;
    EXPECT_GT(result.copiedBytes, static_cast<int64_t>(target.size()) - changed - 300000);
    EXPECT_LE(result.copiedBytes, static_cast<int64_t>(target.size()) - changed);

    // The gaps fetched complete the file.
    std::string complete = written;
    complete.resize(target.size(), '\0');
    int64_t at = 0;
    for (const ByteSpan& span : result.filled) {
        complete.replace(at, span.offset - at, target, at, span.offset - at);
        at = span.end();
    }
    complete.replace(at, target.size() - at, target, at, target.size() - at);
    EXPECT_TRUE(complete == target);
}

TEST_F(SeedCopy, ASeedThatChangedAfterItWasChunkedCostsRefetchesOnly) {
    const std::string old = RandomBytes(3 << 20, 12);
    const std::string target = Changed(old, 5, 2000, 300);
    Write("old.bin", old);
    const ChunkList seedList = ChunksOf(old);
    const SeedPlan plan = PlanSeeding(ChunksOf(target), {&seedList});
    ASSERT_GT(plan.copyBytes, 2 << 20);

    struct Row {
        const char* name;
        std::string seedNow;  // the seed's bytes when it is copied
        int64_t refusedAtLeast;
    };
    const Row rows[] = {
        {"unchanged", old, 0},
        {"ten places overwritten", Changed(old, 10, 100, 400), 10 * 100},
        {"cut short at half", old.substr(0, old.size() / 2), static_cast<int64_t>(1 << 20)},
        {"emptied", "", plan.copyBytes},
    };
    for (const Row& row : rows) {
        Write("old.bin", row.seedNow);
        std::filesystem::remove(m_dir.path() + "/new.nvdt");
        platform::ScopedFileHandle seed(Open("old.bin", platform::FileAccess::Read));
        platform::ScopedFileHandle data(Open("new.nvdt", platform::FileAccess::Write));
        const SeedCopyResult result = CopySeedRuns(plan, {seed.get()}, {&seedList}, data.get());
        EXPECT_EQ(0u, result.error) << row.name;
        ExpectFilledWithTarget(result, Bytes("new.nvdt"), target);
        EXPECT_GE(result.refusedBytes, row.refusedAtLeast) << row.name;
        EXPECT_EQ(plan.copyBytes, result.copiedBytes + result.refusedBytes) << row.name;
    }
}

TEST_F(SeedCopy, AWriteThatFailsEndsTheCopyWithItsError) {
    const std::string old = RandomBytes(1 << 20, 13);
    Write("old.bin", old);
    Write("new.nvdt", "");
    platform::ScopedFileHandle seed(Open("old.bin", platform::FileAccess::Read));
    platform::ScopedFileHandle data(Open("new.nvdt", platform::FileAccess::Read));
    const SeedCopyResult result = SeedDataFile(ChunksOf(old), {seed.get()}, data.get());
    EXPECT_NE(0u, result.error);
    EXPECT_TRUE(result.filled.empty());
    EXPECT_EQ(0, result.copiedBytes);
}

TEST_F(SeedCopy, TheMapAsAClientFetchesItPlansWhatTheWholeMapPlans) {
    const std::string old = RandomBytes(8 << 20, 14);
    std::string target = Changed(old, 30, 4096, 500);
    target.insert(5 << 20, RandomBytes(300000, 600));
    const std::string map = EncodeChunkMap(ChunksOf(target));
    const ChunkList seed = ChunksOf(old);
    std::string error;
    const std::optional<ChunkList> whole = ParseChunkMap(map, error);
    ASSERT_TRUE(whole) << error;

    // The head, then the entries worth loading, fetched as their spans of the map.
    const std::optional<ChunkMapLayout> layout = ReadChunkMapHeader(map, error);
    ASSERT_TRUE(layout) << error;
    std::optional<ChunkList> fetched = ParseChunkMapHead(map.substr(0, layout->headBytes), error);
    ASSERT_TRUE(fetched) << error;
    int64_t entryBytes = 0;
    for (const ByteSpan& span : EntrySpansOf(*fetched, GroupsWorthLoading(*fetched, {&seed}))) {
        ASSERT_TRUE(LoadChunkEntries(*fetched, span, map.substr(span.offset, span.length), error))
            << error;
        entryBytes += span.length;
    }
    // Changes this sparse leave every unheld group near a held one: the client needs no
    // entry it did not fetch, and fetches a small part of them.
    const SeedPlan partial = PlanSeeding(*fetched, {&seed});
    const SeedPlan full = PlanSeeding(*whole, {&seed});
    EXPECT_EQ(full.fetches, partial.fetches);
    EXPECT_EQ(full.copyBytes, partial.copyBytes);
    EXPECT_GT(entryBytes, 0);
    EXPECT_LT(entryBytes, static_cast<int64_t>(layout->totalBytes - layout->headBytes) / 2);

    // A seed that holds nothing of it: no entry is worth fetching.
    const ChunkList unrelated = ChunksOf(RandomBytes(8 << 20, 15));
    EXPECT_TRUE(GroupsWorthLoading(*fetched, {&unrelated}).empty());
}

}  // namespace
