// Three mirrors (127.0.0.1, .2, .3), one of which misbehaves as real mirrors do, on the real
// clock: the download must end with the right bytes without waiting on the bad one. Each row
// is a behaviour of the third mirror and what must hold of what it served.
#include <cstdint>

#include "tests/download/DownloadHarness.h"

namespace {

using dltest::kBlock;
using dltest::LastCompletion;
using dltest::Pattern;
using dltest::RunningDownloadTest;

constexpr int64_t kSize = 6 * kBlock + 4321;

struct MirrorRow {
    const char* name;
    FaultSpec fault;  // of 127.0.0.3, on every request
    // What the bad mirror may have served at most when the download is done: it did not
    // deliver its share, and nothing waited for it to.
    int64_t mostServed;
    // The requests it may have had at most: a mirror waiting to try again is not waited for.
    size_t mostRequests;
    const char* record;  // a task record line that names what happened ("" for none)
};

constexpr size_t kAnyRequests = SIZE_MAX;

using MirrorsTest = RunningDownloadTest;

TEST_F(MirrorsTest, ABadMirrorOfThreeCostsItsShareNotTheDownload) {
    const MirrorRow rows[] = {
        {"trickles after 64 KiB", FaultSpec{.bytesPerSecond = 4000, .paceAfter = 65536}, kBlock,
         kAnyRequests, ""},
        {"accepts and never answers", FaultSpec{.delayMs = 600000}, 0, kAnyRequests,
         "交给其他源 et:3 ec:3012"},
        {"says 503 with Retry-After: 30", FaultSpec{.status = 503, .retryAfter = "30"}, 0, 1, ""},
        // A wait shorter than the first-byte deadline's floor: the others take its run at
        // once (it would try twice more, a second apart and then longer, before giving up).
        {"says 503 with Retry-After: 1", FaultSpec{.status = 503, .retryAfter = "1"}, 0, 2, ""},
        {"ignores Range", FaultSpec{.ignoreRange = true}, kSize, kAnyRequests, "源失败"},
        {"stalls after a block", FaultSpec{.stallAfter = kBlock, .stallMs = 600000}, 2 * kBlock,
         kAnyRequests, ""},
    };
    for (const MirrorRow& row : rows) {
        SCOPED_TRACE(row.name);
        StartRow();
        const std::string content = Pattern(kSize, 41);
        Serve("/f.bin", content);
        m_servers[2]->AddFault("/f.bin", row.fault, -1);
        const dltest::TaskRecords records;
        Add("/f.bin", kSize, u"127.0.0.2;127.0.0.3");
        // A download that waited for the bad mirror's share would take minutes.
        ASSERT_TRUE(WaitForCompletion(60000));
        EXPECT_EQ(0, LastCompletion()->ec);
        EXPECT_TRUE(ReadHost("dl/file.bin") == content);
        EXPECT_LE(m_servers[2]->BytesSent("/f.bin"), row.mostServed);
        EXPECT_LE(m_servers[2]->RequestsFor("/f.bin").size(), row.mostRequests);
        EXPECT_TRUE(records.Has(row.record)) << row.record;
    }
}

// Mirrors that disagree on the file's version: the download is one version whole, never a
// mix, and a mirror still serving the version it left is dropped rather than followed.
TEST_F(MirrorsTest, MirrorsOfTwoVersionsGiveOneVersionWhole) {
    const std::string oldFile = Pattern(kSize, 42);
    const std::string newFile = Pattern(kSize, 43);
    m_servers[0]->AddFile("/f.bin", newFile);
    m_servers[1]->AddFile("/f.bin", newFile);
    m_servers[2]->AddFile("/f.bin", oldFile);
    Add("/f.bin", kSize, u"127.0.0.2;127.0.0.3");
    ASSERT_TRUE(WaitForCompletion(60000));
    EXPECT_EQ(0, LastCompletion()->ec);
    const std::string got = ReadHost("dl/file.bin");
    EXPECT_TRUE(got == newFile || got == oldFile) << "bytes of two versions";
}

}  // namespace
