// kxget --seed and --chunk-map: each row is where the map comes from, the seeds given, and
// what kxget fetched and said.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "commonlib/crypto/BlockHashes.h"
#include "commonlib/delta/ChunkMap.h"
#include "tests/delta/DeltaTestSupport.h"
#include "tests/download/DownloadHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestHttpServer.h"

namespace {

// Five whole hash blocks plus 777 bytes, so the file does not end on a block boundary.
constexpr int64_t kSize = 5 * kBlockHashBytes + 777;

std::string MapOf(const std::string& bytes) {
    ChunkList list;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value; on failure the test is marked failed and goes on.
    EXPECT_TRUE(ChunkListOfBytes(bytes, list));
    return EncodeChunkMap(list);
}

TEST(KxgetSeed, ASeedAndAMapFetchOnlyWhatChanged) {
    TestHttpServer server;
    ASSERT_TRUE(server.Start());
    const std::string bytes = deltatest::RandomBytes(kSize, 5);
    std::string older = bytes;
    // Same length out and in, so later bytes keep their offsets. The change starts at 2.5 blocks +
    // 388, inside the third block, and its 8 KiB fit well within the 64 KiB the seeded rows may
    // fetch.
    older.replace(kSize / 2, 8192, deltatest::RandomBytes(8192, 6));
    const std::string map = MapOf(bytes);
    server.AddFile("/f.bin", bytes);
    server.AddFile("/f.chunkmap", map);
    TempDir dir;
    const std::string hashes = dir.path() + "/f.blockhashes";
    // The temporary stream closes at the end of the statement, so the hashes are on file before
    // kxget starts.
    std::ofstream(hashes, std::ios::binary) << FormatBlockHashes(HashBlocks(bytes));
    const std::string mapFile = dir.path() + "/f.chunkmap";
    std::ofstream(mapFile, std::ios::binary) << map;
    const std::string seed = dir.path() + "/older.bin";
    std::ofstream(seed, std::ios::binary) << older;
    struct Row {
        const char* name;
        // A path or a URL; empty leaves the option out. The row that must not parse passes the
        // block hashes file, which exists, so a missing file cannot be the cause.
        std::string chunkMap;
        std::vector<std::string> seeds;
        bool blockHashes;
        int exitCode;
        int64_t maxFetched;  // of the package
        // An upper bound too: a quarter of the map for the URL row, so fetching the map whole
        // fails it.
        int64_t maxMapBytes;
        const char* words;  // in standard error; "" for none
    } rows[] = {
        {"a map file", mapFile, {seed}, true, 0, 64 * 1024, 0, ""},
        {"a map URL",
         server.BaseUrl() + "/f.chunkmap",
         {seed},
         true,
         0,
         64 * 1024,
         static_cast<int64_t>(map.size()) / 4,
         ""},
        {"two seeds, one missing",
         mapFile,
         {dir.path() + "/none.bin", seed},
         true,
         0,
         64 * 1024,
         0,
         ""},
        {"no block hashes", mapFile, {seed}, false, 0, kSize, 0, "needs --block-hashes"},
        {"a map URL of nothing",
         server.BaseUrl() + "/none.chunkmap",
         {seed},
         true,
         3,
         0,
         0,
         "--chunk-map"},
        {"a map file that does not parse", hashes, {seed}, true, 2, 0, 0, "--chunk-map"},
        {"a seed without a map", "", {seed}, true, 2, 0, 0, "usage"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.ClearRequests();
        // A new folder for each row, so no file finished by an earlier row can pass for this
        // one's.
        TempDir out;
        std::vector<std::string> args = {BuiltProgram("tools/kxget/kxget"), "--quiet", "--size",
                                         std::to_string(kSize)};
        if (row.blockHashes) {
            args.insert(args.end(), {"--block-hashes", hashes});
        }
        if (!row.chunkMap.empty()) {
            args.insert(args.end(), {"--chunk-map", row.chunkMap});
        }
        for (const std::string& s : row.seeds) {
            args.insert(args.end(), {"--seed", s});
        }
        args.insert(args.end(), {server.BaseUrl() + "/f.bin", out.path() + "/f.bin"});
        const ProcessOutput run = RunAndCapture(args, {}, 60000);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.err;
        // An empty string is found at position 0, so rows without words pass here whatever was
        // printed.
        EXPECT_NE(std::string::npos, run.err.find(row.words)) << run.err;
        EXPECT_LE(server.BytesSent("/f.bin"), row.maxFetched);
        EXPECT_LE(server.BytesSent("/f.chunkmap"), row.maxMapBytes);
        // Checks both ways: success needs the exact bytes, and a failed run must not leave them at
        // the target.
        EXPECT_EQ(row.exitCode == 0, ReadFileBytes(out.path() + "/f.bin") == bytes);
    }
}

}  // namespace
