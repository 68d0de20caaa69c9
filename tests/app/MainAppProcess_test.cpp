// The settings file's Log switch as the real installer applies it at start-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/ExitCode.h"
#include "platform/NamedMutex.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"

namespace {

// True once another process holds the installer's lock (polled without keeping it).
bool WaitUntilHeld(const std::string& lockFile) {
    for (int i = 0; i < 500; ++i) {
        int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
            close(fd);
            if (held) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(MainAppProcessTest, LogSettingDecidesTheLogFolder) {
    struct Case {
        const char* name;
        const char* settings;  // null: no settings file
        size_t logFiles;       // files in MiniLog; 0: no MiniLog folder at all
    } cases[] = {
        {"no settings file", nullptr, 1},
        {"Log=0", "[Debug]\r\nLog=0\r\n", 0},
        {"Log=2", "[Debug]\r\nLog=2\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directories(dir.path() + "/bin");
        std::filesystem::create_directories(dir.path() + "/run");
        std::string exe = dir.path() + "/bin/mini_downloader";
        std::filesystem::copy_file(BuiltProgram("app/mini_downloader"), exe);
        if (c.settings) {
            std::ofstream(dir.path() + "/bin/kxminiinstall.ini") << c.settings;
        }
        setenv("XDG_RUNTIME_DIR", (dir.path() + "/run").c_str(), 1);
        std::string lockFile = platform::NamedMutex::LockFilePath(u"nvkx_install_20170309");

        BackgroundProcess installer(
            {exe}, {"XDG_RUNTIME_DIR=" + dir.path() + "/run", "KX_DRIVES=C=" + dir.path()});
        ASSERT_TRUE(WaitUntilHeld(lockFile));
        installer.Signal(SIGTERM);
        EXPECT_EQ(kExitNotFinished, installer.Wait(10000));

        std::string logDir = dir.path() + "/bin/MiniLog";
        if (c.logFiles == 0) {
            EXPECT_FALSE(std::filesystem::exists(logDir));
        } else {
            size_t files = 0;
            for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(logDir)) {
                ++files;
            }
            EXPECT_EQ(c.logFiles, files);
        }
    }
}

}  // namespace
