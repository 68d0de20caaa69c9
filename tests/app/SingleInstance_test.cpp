// Two real installer processes and the single-instance lock between them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/ExitCode.h"
#include "commonlib/logger/LogRecordReader.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/NamedMutex.h"
#include "tests/support/FullMatch.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The installer runs from a folder of its own, so its MiniLog folder lands there.
        std::filesystem::create_directories(m_dir.path() + "/bin");
        std::filesystem::create_directories(m_dir.path() + "/run");
        m_exe = m_dir.path() + "/bin/mini_downloader";
        std::filesystem::copy_file(BuiltProgram("app/mini_downloader"), m_exe);
        m_env = {"XDG_RUNTIME_DIR=" + m_dir.path() + "/run", "KX_DRIVES=C=" + m_dir.path()};
        setenv("XDG_RUNTIME_DIR", (m_dir.path() + "/run").c_str(), 1);
        m_lockFile = platform::NamedMutex::LockFilePath(u"nvkx_install_20170309");
    }

    // True once another process holds the lock (polled without keeping it).
    bool WaitUntilHeld() {
        for (int i = 0; i < 500; ++i) {
            int fd = open(m_lockFile.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
                close(fd);  // also drops our lock if we got it
                if (held) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    ProcessOutput Second(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{m_exe};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunAndCapture(argv, m_env, 10000);
    }

    TempDir m_dir;
    std::string m_exe;
    std::vector<std::string> m_env;
    std::string m_lockFile;
};

TEST_F(SingleInstanceTest, SecondInstanceExitsWhileTheFirstRuns) {
    BackgroundProcess first({m_exe, "-i", "23"}, m_env);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(WaitUntilHeld());

    EXPECT_EQ(kExitAnotherInstance, Second().exitCode);
    EXPECT_EQ(kExitAnotherInstance, Second({"-h"}).exitCode);

    // Ended by a signal before any install: not a finished one.
    first.Signal(SIGTERM);
    EXPECT_EQ(kExitNotFinished, first.Wait(10000));

    // The first instance logged its start-up options to its enciphered log.
    auto logs = std::filesystem::directory_iterator(m_dir.path() + "/bin/MiniLog");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : logs) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(1u, files.size());
    std::ifstream in(files[0], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    LogReadResult read = ReadLogRecords(data, BuildLogKey());
    ASSERT_TRUE(read.complete);
    ASSERT_FALSE(read.lines.empty());
    EXPECT_NE(std::string::npos, WideToUtf8(read.lines[0]).find("started gameId:23 hidden:0"));
    EXPECT_TRUE(FullMatch(files[0].filename().string(), "mini_downloader\\d{8}_\\d{6}\\.kxelog"))
        << files[0];

    // With the first gone, the next one starts normally and holds the lock itself.
    BackgroundProcess third({m_exe}, m_env);
    ASSERT_TRUE(WaitUntilHeld());
    third.Signal(SIGTERM);
    EXPECT_EQ(kExitNotFinished, third.Wait(10000));
}

TEST_F(SingleInstanceTest, LockDoesNotOutliveAKilledHolder) {
    BackgroundProcess first({m_exe, "-h"}, m_env);
    ASSERT_TRUE(WaitUntilHeld());
    first.Signal(SIGKILL);
    EXPECT_EQ(-1, first.Wait(10000));

    BackgroundProcess next({m_exe, "-h"}, m_env);
    ASSERT_TRUE(WaitUntilHeld());
    EXPECT_EQ(kExitAnotherInstance, Second({"-h"}).exitCode);
    next.Signal(SIGTERM);
    EXPECT_EQ(kExitNotFinished, next.Wait(10000));
}

}  // namespace
