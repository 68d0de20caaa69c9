// The real installer at start-up: the settings file's Log switch, the options answered
// before anything starts, and a mistyped option.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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

namespace {

// A folder with a copy of the installer and its own runtime folder, as a person's would be.
struct InstallerCopy {
    TempDir dir;
    std::string exe;
    std::vector<std::string> env;

    InstallerCopy() {
        std::filesystem::create_directories(dir.path() + "/bin");
        std::filesystem::create_directories(dir.path() + "/run");
        exe = dir.path() + "/bin/mini_downloader";
        std::filesystem::copy_file(BuiltProgram("app/mini_downloader"), exe);
        env = {"XDG_RUNTIME_DIR=" + dir.path() + "/run", "KX_DRIVES=C=" + dir.path(),
               "HOME=" + dir.path()};
    }
    // Everything in the folder besides the program and the empty runtime folder.
    std::vector<std::string> Made() const {
        std::vector<std::string> made;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            const std::string path = entry.path().string();
            if (path != exe && path != dir.path() + "/bin" && path != dir.path() + "/run")
                made.push_back(path);
        }
        return made;
    }
};

TEST(MainAppProcessTest, HelpAndVersionAnswerWithoutStartingAnything) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* printed;  // on standard output
    } cases[] = {
        {"--help", {"--help"}, "-h, --hide"},
        {"-?", {"-?"}, "-h, --hide"},
        {"--help after options", {"-i", "7", "--help"}, "-h, --hide"},
        {"--help in hidden mode", {"-h", "--help"}, "-h, --hide"},
        {"--version", {"--version"}, "mini_downloader 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerCopy installer;
        std::vector<std::string> argv{installer.exe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessOutput run = RunAndCapture(argv, installer.env, 20000);
        EXPECT_EQ(0, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.out.find(c.printed)) << run.out;
        EXPECT_EQ("", run.err);
        // No lock, no log folder, no install folder: nothing ran.
        EXPECT_EQ(std::vector<std::string>{}, installer.Made());
    }
}

TEST(MainAppProcessTest, AnUnknownOptionIsSaidOnStandardErrorAndTheRunGoesOn) {
    InstallerCopy installer;
    setenv("XDG_RUNTIME_DIR", (installer.dir.path() + "/run").c_str(), 1);
    const std::string lockFile = platform::NamedMutex::LockFilePath(u"nvkx_install_20170309");
    const std::string err = installer.dir.path() + "/err.txt";
    // The shell only sends standard error to a file; the installer is its child and gets the
    // termination signal through it.
    BackgroundProcess run(
        {"/bin/sh", "-c", "exec \"$0\" -h --frobnicate 2>\"$1\"", installer.exe, err},
        installer.env);
    ASSERT_TRUE(WaitUntilHeld(lockFile));
    run.Signal(SIGTERM);
    EXPECT_EQ(kExitNotFinished, run.Wait(10000));
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, said.find("unrecognized option --frobnicate")) << said;
}

}  // namespace
