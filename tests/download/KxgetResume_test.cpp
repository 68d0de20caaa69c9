// The kxget program killed with SIGKILL in the middle of a download and started again: it
// resumes from its meta file, ends with the right file, and fetches again at most one block
// per source beyond what was missing, and what arrived since the last save (saves are paced,
// each flushing the data file first: at most about a second's worth).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "commonlib/crypto/MD5.h"
#include "commonlib/download/DownloadTask.h"
#include "tests/download/DownloadHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestHttpServer.h"

namespace {

constexpr int64_t kSize = 12 * 1024 * 1024;
constexpr int64_t kSourceBytesPerSecond = 512 * 1024;
// How late after its interval a paced save may come: at the next block a source closes (a
// block takes 2.5 s from one source, so one of three closes about every 0.8 s) or the next
// one-second step, whichever is first.
constexpr int64_t kSaveLateMs = 1000;
// Late enough that a resume from nothing would waste more than the bound allows.
constexpr int64_t kKillAt = kSize * 3 / 4;
using dltest::kBlock;

TEST(KxgetResume, SigkillMidwayThenResumeWastesAtMostOneBlockPerSourceAndTheUnsavedSecond) {
    const std::string content = dltest::Pattern(kSize, 21);
    std::unique_ptr<TestHttpServer> servers[3];
    ASSERT_TRUE(StartOnOnePort(servers));
    for (auto& server : servers) {
        server->AddFile("/big.bin", content);
        FaultSpec slow;
        slow.bytesPerSecond = kSourceBytesPerSecond;
        server->AddFault("/big.bin", slow, -1);
    }
    auto served = [&] {
        int64_t total = 0;
        for (auto& s : servers) {
            total += s->BytesSent("/big.bin");
        }
        return total;
    };
    TempDir dir;
    const std::string target = dir.path() + "/big.bin";
    const std::vector<std::string> argv{BuiltProgram("tools/kxget/kxget"),
                                        "--quiet",
                                        "--spare-ips",
                                        "127.0.0.2;127.0.0.3",
                                        "--size",
                                        std::to_string(kSize),
                                        "--md5",
                                        dltest::Md5Of(content),
                                        servers[0]->BaseUrl() + "/big.bin",
                                        target};
    {
        BackgroundProcess first(argv);
        ASSERT_TRUE(first.started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (served() < kKillAt && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GE(served(), kKillAt);
        first.Signal(SIGKILL);
        EXPECT_EQ(-1, first.Wait(10000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the servers see it
    const int64_t beforeRestart = served();
    std::ifstream meta(target + ".nvdt.nvmt", std::ios::binary);
    ASSERT_TRUE(meta.good()) << "no resume state was saved before the kill";

    // The sources stay paced: at the full speed of loopback a slowed client (a sanitizer
    // build) lets the kernel's socket buffers fill with megabytes it has not read, and a run
    // cut short throws them away; a real source does not outrun its client that far.
    ProcessOutput second = RunAndCapture(argv, {}, 90000);
    EXPECT_EQ(0, second.exitCode) << second.err;
    EXPECT_TRUE(ReadFileBytes(target) == content);

    const int64_t waste = served() - kSize;
    const int64_t unsaved =
        3 * kSourceBytesPerSecond * (CDownloadTask::kSaveIntervalMs + kSaveLateMs) / 1000;
    EXPECT_LE(waste, 3 * kBlock + unsaved)
        << "served before the kill " << beforeRestart << ", after " << served() - beforeRestart;
}

}  // namespace
