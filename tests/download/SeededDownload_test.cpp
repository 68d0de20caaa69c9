// Seeded downloads with the real engine on loopback: what a seed holds is copied, the rest
// fetched from the three fixture servers, and whatever the seed does the file comes out right.
#include <filesystem>
#include <fstream>
#include <functional>

#include "commonlib/crypto/BlockHashes.h"
#include "commonlib/delta/ChunkMap.h"
#include "tests/delta/DeltaTestSupport.h"
#include "tests/download/DownloadHarness.h"

namespace {

using namespace dltest;

constexpr int64_t kSize = 6 * 1024 * 1024 + 12345;

std::string Package() {
    return deltatest::RandomBytes(kSize, 41);
}

// The package with count changes of 4 KiB spread over it, and an insertion of 100 KiB.
std::string Changed(const std::string& package, int count) {
    std::string changed = package;
    const std::string noise = deltatest::RandomBytes(4096 * count + 100 * 1024, 7);
    for (int i = 0; i < count; ++i) {
        changed.replace(static_cast<size_t>((i + 1) * kSize / (count + 1)), 4096, noise, 4096 * i,
                        4096);
    }
    changed.insert(kSize / 3, noise.substr(4096 * count));
    return changed;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The map of bytes as a client learns it: its head, entries fetched from the map's bytes.
// onFetch runs before each fetch (a seed that changes meanwhile).
std::shared_ptr<ChunkMapSource> MapOf(const std::string& bytes, std::function<void()> onFetch) {
    ChunkList list;
    EXPECT_TRUE(ChunkListOfBytes(bytes, list));
    const std::string map = EncodeChunkMap(list);
    std::string error;
    const std::optional<ChunkMapLayout> layout = ReadChunkMapHeader(map, error);
    auto source = std::make_shared<ChunkMapSource>();
    source->map = *ParseChunkMapHead(map.substr(0, layout->headBytes), error);
    source->fetchEntries = [map, onFetch](ByteSpan where, std::string& out, std::string&,
                                          const std::atomic<bool>&) {
        if (onFetch) {
            onFetch();
        }
        out = map.substr(static_cast<size_t>(where.offset), static_cast<size_t>(where.length));
        return true;
    };
    return source;
}

class SeededDownloadTest : public DownloadTest {
protected:
    void AddSeeded(const std::vector<std::u16string>& seeds, std::shared_ptr<ChunkMapSource> map,
                   bool blockHashes = true) {
        DownloadRequest request;
        request.url = Utf8ToWide(Url("/pkg"));
        request.spareIps = {u"127.0.0.2", u"127.0.0.3"};
        request.targetPath = u"C:\\dl\\file.bin";
        request.size = kSize;
        request.hash = u"hash";
        if (blockHashes) {
            request.blockHashes = HashBlocks(m_package);
        }
        request.seeds = seeds;
        request.chunkMap = std::move(map);
        request.completion = OnCompleted;
        AddDownloadFile(request);
    }

    const std::string m_package = Package();
};

TEST_F(SeededDownloadTest, EverySeedGivesTheRightFileAndFetchesWhatItLacks) {
    const std::string seedPath = HostPath("seed.bin");
    const std::string older = Changed(m_package, 3);
    struct Row {
        const char* name;
        std::string seed;               // the seed's bytes
        std::string mapOf;              // the bytes the map describes (empty: the package)
        std::function<void()> onFetch;  // runs as the map's entries are fetched
        bool blockHashes;
        int64_t minServed;
        int64_t maxServed;
        const char* record;
    };
    const std::string unrelated = deltatest::RandomBytes(10 * 1024 * 1024, 99);
    const Row rows[] = {
        {"the seed is the package", m_package, "", nullptr, true, 0, 0, "bytes copied"},
        {"an older package", older, "", nullptr, true, 1, kSize / 4, "bytes copied"},
        {"an unrelated seed", unrelated, "", nullptr, true, kSize, kSize + kBlock,
         "its sample holds none"},
        {"no block hashes", m_package, "", nullptr, false, kSize, kSize + kBlock,
         "no block hashes: the seeds are not used"},
        // The map lies: it says the package is the older one, whose bytes the seed holds.
        {"a map that lies", older, older, nullptr, true, 1, kSize + kBlock, "failed their hash"},
        {"a seed that changes after chunking", older, "",
         [&] {
             std::fstream file(seedPath, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(kSize / 2);
             file << std::string(64 * 1024, 'x');
         },
         true, 64 * 1024, kSize / 4 + 2 * kBlock, "bytes refused"},
        {"a seed cut short after chunking", older, "",
         [&] { std::filesystem::resize_file(seedPath, kSize / 2); }, true, kSize / 2 - 8192,
         kSize / 2 + kSize / 4, "bytes refused"},
    };
    for (const Row& row : rows) {
        StartRow();
        TaskRecords records;
        Serve("/pkg", m_package);
        WriteFile(seedPath, row.seed);
        const std::string& mapped = row.mapOf.empty() ? m_package : row.mapOf;
        // A map of another file size is refused whole: the lying map keeps the package's.
        std::string described = mapped;
        described.resize(m_package.size(), '\0');
        AddSeeded({u"C:\\seed.bin"}, MapOf(described, row.onFetch), row.blockHashes);
        ASSERT_TRUE(WaitForCompletion()) << row.name;
        EXPECT_EQ(LastCompletion()->ec, 0) << row.name;
        EXPECT_TRUE(ReadHost("dl/file.bin") == m_package) << row.name;
        const int64_t served = BodyBytesServed("/pkg");
        EXPECT_GE(served, row.minServed) << row.name;
        EXPECT_LE(served, row.maxServed) << row.name;
        EXPECT_TRUE(records.Has(row.record)) << row.name;
    }
}

TEST_F(SeededDownloadTest, ASeedThatIsTheDataFileOrMissingIsNotUsed) {
    struct Row {
        const char* name;
        std::u16string seed;
        const char* record;
    };
    const Row rows[] = {
        {"the data file", u"C:\\dl\\file.bin.nvdt", "it is the data file itself"},
        {"no such file", u"C:\\missing.bin", "cannot be read"},
    };
    for (const Row& row : rows) {
        StartRow();
        TaskRecords records;
        Serve("/pkg", m_package);
        AddSeeded({row.seed}, MapOf(m_package, nullptr));
        ASSERT_TRUE(WaitForCompletion()) << row.name;
        EXPECT_EQ(LastCompletion()->ec, 0) << row.name;
        EXPECT_TRUE(ReadHost("dl/file.bin") == m_package) << row.name;
        EXPECT_GE(BodyBytesServed("/pkg"), kSize) << row.name;
        EXPECT_TRUE(records.Has(row.record)) << row.name;
    }
}

TEST_F(SeededDownloadTest, ADataFileOfAnotherVersionSeedsTheNewDownload) {
    struct Row {
        const char* name;
        bool chunkMap;
        int64_t maxServed;
    };
    const Row rows[] = {
        {"with a chunk map", true, kSize / 4},
        {"without one", false, kSize + kBlock},
    };
    for (const Row& row : rows) {
        StartRow();
        Serve("/pkg", m_package);
        // The last run downloaded an older version of the file and was stopped.
        const std::string older = Changed(m_package, 3);
        WriteFile(HostPath("dl/file.bin.nvdt"), older);
        WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), static_cast<int64_t>(older.size()), u"older",
                  {{kBlock, static_cast<int64_t>(older.size()) - 1}});
        AddSeeded({}, row.chunkMap ? MapOf(m_package, nullptr) : nullptr);
        ASSERT_TRUE(WaitForCompletion()) << row.name;
        EXPECT_EQ(LastCompletion()->ec, 0) << row.name;
        EXPECT_TRUE(ReadHost("dl/file.bin") == m_package) << row.name;
        EXPECT_LE(BodyBytesServed("/pkg"), row.maxServed) << row.name;
        EXPECT_FALSE(Exists("dl/file.bin.nvdt.old")) << row.name;
    }
}

}  // namespace
