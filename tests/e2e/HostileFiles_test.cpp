// Another local user cannot turn the installer's own files against the person running it. Each
// row is a machine arranged as another user could arrange it, then the built installer (or
// kxget) run black box as the victim: the victim's files are unharmed, nothing planted runs, and
// the log names the cause. The rows need two users, so the test runs as root with two unused
// uids (setpriv), as CI does, and is skipped elsewhere.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/ExitCode.h"
#include "tests/e2e/DevServerHost.h"
#include "tests/support/DevelopmentScriptKey.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestHttpServer.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSetpriv[] = "/usr/bin/setpriv";

// A uid (and a gid of the same number) that neither database knows, from start on.
uid_t UnusedId(uid_t start) {
    uid_t id = start;
    while (getpwuid(id) != nullptr || getgrgid(id) != nullptr) {
        ++id;
    }
    return id;
}

// The primary group of a user the user database names (daemon, bin, ...): a group with a
// member other than the victim. 0 when there is none.
gid_t SharedGroup() {
    gid_t group = 0;
    setpwent();
    while (const passwd* entry = getpwent()) {
        if (entry->pw_uid != 0 && entry->pw_gid != 0) {
            group = entry->pw_gid;
            break;
        }
    }
    endpwent();
    return group;
}

void MakeFolder(const std::string& path, mode_t mode, uid_t owner, gid_t group) {
    fs::create_directories(path);
    ASSERT_EQ(0, chown(path.c_str(), owner, group)) << path;
    ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

void MakeFile(const std::string& path, const std::string& bytes, mode_t mode, uid_t owner) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(0, chown(path.c_str(), owner, owner)) << path;
    ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

void MakeLink(const std::string& target, const std::string& path, uid_t owner) {
    fs::create_symlink(target, path);
    ASSERT_EQ(0, lchown(path.c_str(), owner, owner)) << path;
}

// The names a run's log gets from now on for seconds (its stamp is its start, local time).
std::vector<std::string> NextLogNames(int seconds) {
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    for (int i = -1; i <= seconds; ++i) {
        const std::time_t at = now + i;
        std::tm local{};
        localtime_r(&at, &local);
        char stamp[32];
        std::strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &local);
        names.push_back(std::string("mini_downloader") + stamp + ".kxelog");
    }
    return names;
}

// What a row's machine looks like and what the victim's run must come to.
struct Row {
    const char* name;
    // Arranges the machine (as the other user would have); the fixture's folders exist.
    std::function<void()> arrange;
    std::vector<std::string> args;  // of mini_downloader
    std::vector<int> exitCodes;     // any of them; -1: still running at the time limit
    const char* logged;             // a piece of the log (KX_TRACE on standard error)
    bool runtimeFolder = true;      // XDG_RUNTIME_DIR set
    gid_t victimGroup = 0;          // 0: the victim's own unused gid
    int timeLimitMs = 90000;
    std::string drives = {};  // KX_DRIVES; empty: C: is the victim's home
};

class HostileFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0 || access(kSetpriv, X_OK) != 0) {
            GTEST_SKIP() << "needs root and setpriv to run the installer as two unused users "
                            "(CI runs as root); skipped here";
        }
        m_victim = UnusedId(61000 + static_cast<uid_t>(getpid() % 1000) * 4);
        m_other = UnusedId(m_victim + 1);
        // The fixture's root is everyone's way in, as / is; nobody but root may write it.
        ASSERT_EQ(0, chmod(m_dir.path().c_str(), 0755));
        m_root = m_dir.path();
        m_home = m_root + "/victim";
        m_shared = m_root + "/shared";  // stands for /tmp
        MakeFolder(m_root + "/hosts", 0755, 0, 0);
        const Json::Value ready =
            StartDevServer(m_host, m_root + "/hosts", "host",
                           {"--package-demo", KX_DEMO_DIR, "--version", "2.1.600", "--sign-key",
                            DevelopmentScriptKeyPath()});
        m_base = ready["http"][0].asString();
        ASSERT_FALSE(m_base.empty());
        m_exe = m_shared + "/mini_downloader";
    }

    // A fresh machine: the victim's home with a file of the victim's own, and the shared folder
    // holding the program the victim put there, as one does with /tmp.
    void FreshMachine() {
        fs::remove_all(m_home);
        fs::remove_all(m_shared);
        MakeFolder(m_shared, 01777, 0, 0);
        MakeFolder(m_home, 0700, m_victim, m_victim);
        for (const char* sub : {".config", ".local", ".local/share", ".local/state", ".cache",
                                "Documents", "run", "precious"}) {
            MakeFolder(m_home + "/" + sub, 0700, m_victim, m_victim);
        }
        MakeFile(m_home + "/precious/diary.txt", "the victim's own words", 0600, m_victim);
        fs::copy_file(BuiltProgram("app/mini_downloader"), m_exe);
        ASSERT_EQ(0, chown(m_exe.c_str(), m_victim, m_victim));
    }

    // The victim's settings beside the program, naming the local host.
    void VictimSettings(const std::string& log = "1", const std::string& updateUrl = "") {
        MakeFile(m_shared + "/kxminiinstall.ini",
                 "[Debug]\r\nLog=" + log + "\r\nRetryMs=100\r\nBigServerUrl=" + m_base +
                     "/\r\nUpdateURL=" +
                     (updateUrl.empty() ? m_base + "/nvminiinstall.txt" : updateUrl) + "\r\n",
                 0644, m_victim);
    }

    // argv run as uid with group gid, umask 000 and a clean environment of the victim's
    // folders.
    std::vector<std::string> AsUser(uid_t uid, gid_t gid, const std::vector<std::string>& argv,
                                    const std::string& drives, bool runtimeFolder) const {
        std::vector<std::string> command{
            kSetpriv,
            "--reuid=" + std::to_string(uid),
            "--regid=" + std::to_string(gid),
            "--clear-groups",
            "/usr/bin/env",
            "-i",
            "PATH=/usr/bin:/bin",
            "HOME=" + m_home,
            "XDG_CONFIG_HOME=" + m_home + "/.config",
            "XDG_DATA_HOME=" + m_home + "/.local/share",
            "XDG_STATE_HOME=" + m_home + "/.local/state",
            "XDG_CACHE_HOME=" + m_home + "/.cache",
            "XDG_DOCUMENTS_DIR=" + m_home + "/Documents",
            "XDG_RUNTIME_DIR=" + (runtimeFolder ? m_home + "/run" : ""),
            "KX_DRIVES=" + drives,
            "KX_TRACE=1",
            "/bin/sh",
            "-c",
            "umask 000 && exec \"$@\"",
            "sh"};
        command.insert(command.end(), argv.begin(), argv.end());
        return command;
    }

    // Nothing of the victim's changed, and nothing another user planted ran.
    void ExpectVictimUnharmed() const {
        EXPECT_EQ("the victim's own words", ReadFileBytes(m_home + "/precious/diary.txt"));
        EXPECT_EQ(1, std::distance(fs::directory_iterator(m_home + "/precious"),
                                   fs::directory_iterator()));
        EXPECT_FALSE(fs::exists(m_shared + "/planted-ran"));
    }

    std::string PlantedProgram() const {
        return "#!/bin/sh\ntouch '" + m_shared + "/planted-ran'\n";
    }

    void RunRow(const Row& row) {
        SCOPED_TRACE(row.name);
        FreshMachine();
        row.arrange();
        const ProcessOutput run =
            RunAndCapture(AsUser(
                              m_victim, row.victimGroup ? row.victimGroup : m_victim,
                              [&] {
                                  std::vector<std::string> argv{m_exe};
                                  argv.insert(argv.end(), row.args.begin(), row.args.end());
                                  return argv;
                              }(),
                              row.drives.empty() ? "C=" + m_home : row.drives, row.runtimeFolder),
                          {}, row.timeLimitMs);
        EXPECT_NE(std::find(row.exitCodes.begin(), row.exitCodes.end(), run.exitCode),
                  row.exitCodes.end())
            << "exit " << run.exitCode << "\n"
            << run.err.substr(0, 20000);
        EXPECT_NE(std::string::npos, run.err.find(row.logged)) << run.err.substr(0, 20000);
        ExpectVictimUnharmed();
    }

    TempDir m_dir;
    uid_t m_victim = 0;
    uid_t m_other = 0;
    std::string m_root;
    std::string m_home;
    std::string m_shared;
    std::string m_exe;
    std::string m_base;
    std::unique_ptr<BackgroundProcess> m_host;
};

TEST_F(HostileFilesTest, WhatAnotherUserArrangedIsRefusedOrHarmless) {
    const gid_t shared = SharedGroup();
    const std::string installTo = "C:\\Games\\Norvo";
    int lock = -1;
    bool madeLock = false;
    // The other user's own host, which nothing of the victim's may reach.
    TestHttpServer theirs;
    ASSERT_TRUE(theirs.Start());
    const Row rows[] = {
        {"MiniLog beside the program is a link to the victim's folder",
         [&] {
             VictimSettings();
             MakeLink(m_home + "/precious", m_shared + "/MiniLog", m_other);
         },
         {"-h", "-p", installTo},
         {kExitDone},
         "MiniLog: a symbolic link): this log is "},
        {"MiniLog is another user's, with links at the next log names",
         [&] {
             VictimSettings("2");
             MakeFolder(m_shared + "/MiniLog", 0777, m_other, m_other);
             for (const std::string& name : NextLogNames(120)) {
                 MakeLink(m_home + "/precious/diary.txt", m_shared + "/MiniLog/" + name, m_other);
             }
         },
         {"-h", "-p", installTo},
         {kExitDone},
         "MiniLog: owned by user "},
        {"a launcher planted in a sticky, world-writable install folder",
         [&] {
             VictimSettings();
             MakeFile(m_shared + "/NorvoLauncher.exe", PlantedProgram(), 0755, m_other);
         },
         // C: is the machine's root folder, which the victim may not write: no other folder is
         // left to try either.
         {"-h", "-p", "C:\\shared"},
         {kExitNoFolder},
         "writable by others (sticky, but the install folder",
         true,
         0,
         90000,
         "C=" + m_root},
        {"an install folder's parent writable by a group others are in",
         [&] {
             VictimSettings();
             MakeFolder(m_home + "/Group", 0775, m_victim, shared);
         },
         {"-h", "-p", "C:\\Group\\Norvo"},
         {kExitNoFolder, kExitDone},
         "which has other members",
         true,
         shared},
        {"a pipe in place of the script beside the program",
         [&] {
             VictimSettings("1", "http://127.0.0.1:9/nvminiinstall.txt");
             ASSERT_EQ(0, mkfifo((m_shared + "/nvminiinstall.txt").c_str(), 0666));
             ASSERT_EQ(0, lchown((m_shared + "/nvminiinstall.txt").c_str(), m_other, m_other));
         },
         {"-h", "-p", "C:\\Games\\Pipe"},
         {kExitNoScript},
         "nvminiinstall.txt ignored: not a regular file"},
        {"the settings file beside the program is another user's",
         [&] {
             // Every value of it would serve the other user: the statistics, the script.
             MakeFile(m_shared + "/kxminiinstall.ini",
                      "[Debug]\r\nRetryMs=100\r\nBigServerUrl=" + theirs.BaseUrl() +
                          "/stats/\r\nUpdateURL=" + theirs.BaseUrl() + "/s.txt\r\n",
                      0644, m_other);
         },
         {"-h", "-p", "C:\\Games\\Theirs"},
         {-1, kExitNoScript},
         "kxminiinstall.ini ignored: owned by user ",
         true,
         0,
         8000},
        {"the single-instance lock held in /tmp, no runtime folder",
         [&] {
             VictimSettings();
             lock = open("/tmp/nvkx_install_20170309.lock", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                         0666);
             madeLock = lock >= 0;
             if (!madeLock) {
                 lock = open("/tmp/nvkx_install_20170309.lock", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
             }
             ASSERT_GE(lock, 0);
             if (madeLock) {
                 fchmod(lock, 0666);  // as the old lock was: anyone could open it
             }
             flock(lock, LOCK_EX | LOCK_NB);
         },
         {"-h", "-p", "C:\\Games\\Locked"},
         {kExitDone},
         "mini_downloader started",
         false},
    };
    for (const Row& row : rows) {
        if (row.victimGroup == 0 &&
            std::string(row.name).find("group others") != std::string::npos) {
            std::printf("row \"%s\" not run: the user database names no other user\n", row.name);
            continue;
        }
        RunRow(row);
    }
    if (lock >= 0) {
        close(lock);
        if (madeLock) {
            unlink("/tmp/nvkx_install_20170309.lock");
        }
    }
    // Nothing of the victim's reached the other user's host: no statistics, no script request.
    EXPECT_TRUE(theirs.Requests().empty());
}

// Under umask 000 (as the victim runs everything here), nothing the installer or kxget makes may
// be written by group or others; what is private is the user's alone.
TEST_F(HostileFilesTest, UnderUmaskZeroNothingMadeIsWritableByOthers) {
    FreshMachine();
    const std::string program = m_home + "/Installer";
    MakeFolder(program, 0700, m_victim, m_victim);
    fs::copy_file(BuiltProgram("app/mini_downloader"), program + "/mini_downloader");
    ASSERT_EQ(0, chown((program + "/mini_downloader").c_str(), m_victim, m_victim));
    MakeFile(program + "/kxminiinstall.ini",
             "[Debug]\r\nLog=2\r\nBigServerUrl=" + m_base + "/\r\nUpdateURL=" + m_base +
                 "/nvminiinstall.txt\r\n",
             0644, m_victim);
    const ProcessOutput install = RunAndCapture(
        AsUser(m_victim, m_victim, {program + "/mini_downloader", "-h", "-p", "C:\\Games\\Norvo"},
               "C=" + m_home, false),
        {}, 90000);
    ASSERT_EQ(kExitDone, install.exitCode) << install.err.substr(0, 20000);

    // kxget stopped halfway leaves its data and meta files for the resume.
    TestHttpServer slow(TestHttpServer::Options{.bytesPerSecond = 1 << 20});
    ASSERT_TRUE(slow.Start());
    slow.AddFile("/f.bin", std::string(8 << 20, 'k'));
    MakeFolder(m_home + "/dl", 0700, m_victim, m_victim);
    BackgroundProcess kxget(AsUser(m_victim, m_victim,
                                   {BuiltProgram("tools/kxget/kxget"), "--quiet",
                                    slow.BaseUrl() + "/f.bin", m_home + "/dl/f.bin"},
                                   "C=" + m_home, true));
    for (int i = 0; i < 3000 && !fs::exists(m_home + "/dl/f.bin.nvdt.nvmt"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kxget.Signal(SIGTERM);
    EXPECT_EQ(3, kxget.Wait(30000));

    const struct {
        const char* path;
        uint32_t mode;
    } exact[] = {
        {"Games/Norvo", 0755},
        {"Games/Norvo/tg.id", 0644},
        {"Games/Norvo/preference.ini", 0644},
        {".local/share/NorvoLaucher.ini", 0644},
        {"Documents/NorvoLauncher", 0755},
        {"Documents/NorvoLauncher/NorvoLaucher.ini", 0644},
        {".local/state/norvo-mini", 0700},
        {".local/state/norvo-mini/scripts.ini", 0600},
        {"Installer/MiniLog", 0700},
        {".cache/norvo-mini", 0700},
        {".cache/norvo-mini/nvkx_install_20170309.lock", 0600},
        {"dl/f.bin.nvdt", 0644},
        {"dl/f.bin.nvdt.nvmt", 0600},
    };
    for (const auto& made : exact) {
        struct stat st {};
        ASSERT_EQ(0, lstat((m_home + "/" + made.path).c_str(), &st)) << made.path;
        EXPECT_EQ(made.mode, st.st_mode & 07777) << made.path;
    }
    size_t logs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_home)) {
        struct stat st {};
        ASSERT_EQ(0, lstat(entry.path().c_str(), &st));
        if (S_ISLNK(st.st_mode)) {
            continue;
        }
        EXPECT_EQ(0u, st.st_mode & 022) << entry.path() << " is writable by group or others";
        if (entry.path().extension() == ".kxelog") {
            ++logs;
            EXPECT_EQ(0600u, st.st_mode & 07777) << entry.path();
        }
    }
    EXPECT_EQ(1u, logs);
    ExpectVictimUnharmed();
}

}  // namespace
