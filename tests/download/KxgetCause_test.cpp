// kxget says why its data file could not be made: each row is a folder in a bad state and the
// words the failure line must hold.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "tests/download/DownloadHarness.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestHttpServer.h"

namespace {

constexpr int64_t kSize = 3000000;

struct CauseRow {
    const char* name;
    // Prepares the folder under root; returns false when this machine cannot (not root).
    std::function<bool(const std::string& folder)> prepare;
    const char* words;
    const char* outcome = "et 3 ec 6";  // the engine's: the data file could not be made
};

bool MountSmall(const std::string& folder, const char* options) {
    std::filesystem::create_directories(folder);
    return mount("kxtest", folder.c_str(), "tmpfs", 0, options) == 0;
}

TEST(KxgetCause, AFailedDataFileNamesItsCause) {
    TestHttpServer server;
    ASSERT_TRUE(server.Start());
    server.AddFile("/f.bin", dltest::Pattern(kSize, 31));
    const bool root = geteuid() == 0;
    const CauseRow rows[] = {
        {"missing folder", [](const std::string&) { return true; }, "does not exist"},
        {"no space", [](const std::string& f) { return MountSmall(f, "size=1m"); },
         "bytes needed, ", "et 3 ec 813"},
        // Root may write anywhere: a read-only file system stands in for a refused folder.
        {root ? "read-only file system" : "no permission",
         [root](const std::string& f) {
             if (root) {
                 return MountSmall(f, "size=1m") &&
                        mount(nullptr, f.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
             }
             std::filesystem::create_directories(f);
             std::filesystem::permissions(
                 f, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
             return true;
         },
         root ? "read-only file system" : "no permission to write in"},
    };
    for (const CauseRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string folder = dir.path() + "/folder";
        const bool prepared = row.prepare(folder);
        if (!prepared) {
            // Mounting needs root; without it the row cannot be set up here.
            std::printf("row \"%s\" not run: no tmpfs mount without root\n", row.name);
            continue;
        }
        const ProcessOutput run =
            RunAndCapture({BuiltProgram("tools/kxget/kxget"), "--quiet", "--size",
                           std::to_string(kSize), server.BaseUrl() + "/f.bin", folder + "/f.bin"},
                          {}, 30000);
        umount2(folder.c_str(), MNT_DETACH);
        EXPECT_EQ(3, run.exitCode) << run.err;
        EXPECT_NE(run.err.find("kxget: download failed: " + std::string(row.outcome) + ": "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(row.words), std::string::npos) << run.err;
    }
}

}  // namespace
