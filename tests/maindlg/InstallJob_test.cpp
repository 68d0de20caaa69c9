// The install job on its own: a quit before its first step changes nothing, a quit once the
// platform installer runs lets the hand-off finish without starting the launcher.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "app/MainDlg/InstallJob.h"
#include "app/MainDlg/InstallProgress.h"
#include "app/Updater/Updater.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/download/DigestFollower.h"
#include "commonlib/logger/FileLogger.h"
#include "platform/FolderTrust.h"
#include "tests/maindlg/MainDlgHarness.h"
#include "tests/support/WaitFor.h"

namespace maindlg_test {
namespace {

// The messages the job posts to its window.
std::vector<platform::UINT> g_posted;

platform::LRESULT RecordingProc(platform::HWND, platform::UINT message, platform::WPARAM,
                                platform::LPARAM) {
    g_posted.push_back(message);
    return 0;
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

class InstallJobTest : public MainDlgTest {
protected:
    void SetUp() override {
        MainDlgTest::SetUp();
        ServeDemo();  // the statistics go to its loopback host
        ASSERT_FALSE(HasFatalFailure());
        StartServices();
        ASSERT_TRUE(platform::RegisterWindowClass(u"InstallJobTestWindow", &RecordingProc) ||
                    platform::GetLastMessageLoopError() == platform::ERROR_CLASS_ALREADY_EXISTS);
        m_window = platform::CreateMessageWindow(u"InstallJobTestWindow");
        ASSERT_NE(nullptr, m_window);
    }
    void TearDown() override {
        platform::DestroyWindow(m_window);
        MainDlgTest::TearDown();
    }

    InstallFacts Facts(const std::string& installer) const {
        InstallFacts facts;
        facts.report = InstallReportFacts{u"C:\\Games\\Norvo", u"18000020", 23, 0};
        facts.installerPath = DownloadedInstallerPath(facts.report.installPath);
        facts.stagingFolder = InstallerStagingFolder(facts.report.installPath);
        facts.expectedMd5 = Utf8ToWide(MD5(installer.data(), installer.size()).hex_digest());
        facts.expectedSha256 = Utf8ToWide(Sha256Hex(installer));
        facts.clearEarlierInstall = true;
        facts.logMode = 0;
        return facts;
    }

    // An earlier installation, with the person's own file beside it; no marks of an
    // installer run yet.
    void PrepareRound() {
        WriteFile(C("Games/Norvo/bin/old.dll"), "old");
        WriteFile(C("Games/Norvo/lmupdate.ini"), "[Setting]\r\nVersion=2.1.500\r\n");
        WriteFile(C("Games/Norvo/saves.dat"), "keep");
        std::filesystem::remove(C("home/.local/share/NorvoLaucher.ini"));
        // A folder of the round's own: the launcher an earlier round started may still be
        // leaving its mark in that round's.
        ++m_round;
        std::filesystem::create_directories(Marks());
        g_posted.clear();
    }

    // Ends the job and takes what it posted.
    void Finish(std::unique_ptr<InstallJob>& job) {
        ASSERT_TRUE(WaitFor([&] { return job->Finished(); }));
        job.reset();
        platform::PumpPendingMessages();
    }

    std::string Marks() const { return C("marks" + std::to_string(m_round)); }
    std::string Mark(const char* name) const { return Marks() + "/" + name; }

    // Host path of the downloaded installer, in its private staging folder.
    std::string InstallerFile() const { return C("Games/Norvo/.kxstaging/nvinstaller.exe"); }

    // The staging folder as the download finds it: only this user may enter it.
    void PrepareStaging() {
        uint32_t error = 0;
        ASSERT_TRUE(platform::PrepareStagingFolder(u"C:\\Games\\Norvo\\.kxstaging", error))
            << error;
    }

    // The installer as the download leaves it.
    void PlaceInstaller(const std::string& bytes) {
        PrepareStaging();
        WriteFile(InstallerFile(), bytes);
    }

    platform::HWND m_window = nullptr;
    InstallCounter m_counter;
    int m_round = 0;  // PrepareRound's calls so far
};

TEST_F(InstallJobTest, AQuitBeforeTheFirstStepLeavesTheOldInstallAndStartsNothing) {
    PrepareRound();
    const std::string installer = HeldInstaller(C("Games/Norvo"), Marks());
    PlaceInstaller(installer);
    // The job verifies a good installer, then finds the quit before its first step.
    auto job = std::make_unique<InstallJob>(Facts(installer), m_window, m_counter);
    EXPECT_TRUE(job->Cancel());
    job->Start();
    Finish(job);

    EXPECT_EQ("old", ReadFileBytes(C("Games/Norvo/bin/old.dll")));
    EXPECT_NE(std::string::npos, ReadFileBytes(C("Games/Norvo/lmupdate.ini")).find("2.1.500"));
    EXPECT_EQ("keep", ReadFileBytes(C("Games/Norvo/saves.dat")));
    EXPECT_FALSE(Exists(C("Games/Norvo/tg.id")));
    EXPECT_FALSE(Exists(Mark("installer-started")));
    EXPECT_TRUE(g_posted.empty());  // no install phase, no close: the window already closes
}

// What is at the installer's path when the job looks is not what the download left: nothing
// runs and the window hears of a damaged file, whatever the bytes there.
TEST_F(InstallJobTest, ATamperedInstallerIsRefusedAndNothingRuns) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        // Puts something at the installer's path; installer is the verified content.
        std::function<void(const std::string& installer)> arrange;
        bool wrongSha256;
    };
    const Case cases[] = {
        {"a link to a file with the expected bytes", false,
         [this](const std::string& installer) {
             PrepareStaging();
             const std::string elsewhere = C("elsewhere/nvinstaller.exe");
             WriteFile(elsewhere, installer);
             std::filesystem::create_symlink(elsewhere, InstallerFile());
         },
         false},
        {"a pipe nobody writes to", false,
         [this](const std::string&) {
             PrepareStaging();
             ASSERT_EQ(0, mkfifo(InstallerFile().c_str(), 0600));
         },
         false},
        {"a folder", false,
         [this](const std::string&) {
             PrepareStaging();
             std::filesystem::create_directory(InstallerFile());
         },
         false},
        {"nothing", false, [this](const std::string&) { PrepareStaging(); }, false},
        {"another user's file with the expected bytes", true,
         [this](const std::string& installer) {
             PlaceInstaller(installer);
             ASSERT_EQ(0, chown(InstallerFile().c_str(), 54321, 54321));
         },
         false},
        {"bytes of the expected MD5 but another SHA-256", false,
         [this](const std::string& installer) { PlaceInstaller(installer); }, true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root) {
            continue;
        }
        SCOPED_TRACE(c.name);
        PrepareRound();
        std::filesystem::remove_all(C("Games/Norvo/.kxstaging"));
        std::filesystem::remove_all(C("elsewhere"));
        // The installer would run through if it got the chance.
        WriteFile(Mark("release"), "");
        const std::string installer = HeldInstaller(C("Games/Norvo"), Marks());
        c.arrange(installer);
        m_counter.value = install_progress::kCounterEnd;
        InstallFacts facts = Facts(installer);
        if (c.wrongSha256) {
            facts.expectedSha256 = Utf8ToWide(Sha256Hex("other bytes"));
        }
        auto job = std::make_unique<InstallJob>(std::move(facts), m_window, m_counter);
        job->Start();
        Finish(job);

        EXPECT_EQ((std::vector<platform::UINT>{InstallJob::kFileDamagedMessage}), g_posted);
        EXPECT_FALSE(Exists(Mark("installer-started")));
        EXPECT_EQ("old", ReadFileBytes(C("Games/Norvo/bin/old.dll")));
        EXPECT_NE(std::string::npos, ReadFileBytes(C("Games/Norvo/lmupdate.ini")).find("2.1.500"));
        EXPECT_FALSE(Exists(C("Games/Norvo/tg.id")));
    }
}

// The path is swapped for another program after the check and before the run: the checked
// bytes run, with their arguments, and the other program does not; whether they were hashed
// here or while they downloaded (the follower's descriptor is the one run), and when what the
// follower hashed is not the file at the path (that file is hashed here). The job reads the
// old install's version file between the check and the run; a pipe there holds it at that
// point.
TEST_F(InstallJobTest, TheBytesThatRunAreTheVerifiedOnes) {
    struct Case {
        const char* name;
        // The follower of the download, given the installer's bytes; null: none.
        std::function<std::shared_ptr<CDigestFollower>(const std::string&)> follower;
    };
    const std::u16string installerPath = DownloadedInstallerPath(u"C:\\Games\\Norvo");
    const Case cases[] = {
        {"hashed here", [](const std::string&) { return nullptr; }},
        {"hashed as it downloaded",
         [&](const std::string& installer) {
             auto follower = std::make_shared<CDigestFollower>();
             const auto size = static_cast<int64_t>(installer.size());
             follower->Follow(installerPath, size, size);
             return follower;
         }},
        {"the follower hashed another file",
         [&](const std::string& installer) {
             const std::string other = InstallerFile() + ".nvdt";
             WriteFile(other, installer);
             auto follower = std::make_shared<CDigestFollower>();
             const auto size = static_cast<int64_t>(installer.size());
             follower->Follow(installerPath + u".nvdt", size, size);
             std::filesystem::remove(other);
             return follower;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareRound();
        const std::string versionFile = C("Games/Norvo/lmupdate.ini");
        std::filesystem::remove(versionFile);
        ASSERT_EQ(0, mkfifo(versionFile.c_str(), 0600));
        WriteFile(Mark("release"), "");
        const std::string installer = HeldInstaller(C("Games/Norvo"), Marks()) +
                                      "printf '%s\\n' \"$@\" > '" + Mark("args") + "'\n";
        PlaceInstaller(installer);
        m_counter.value = install_progress::kCounterEnd;
        InstallFacts facts = Facts(installer);
        facts.follower = c.follower(installer);
        auto job = std::make_unique<InstallJob>(std::move(facts), m_window, m_counter);
        job->Start();

        int fd = -1;
        ASSERT_TRUE(
            WaitFor([&] { return (fd = open(versionFile.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
        // Verified and made executable: now the path names another program.
        const std::string swapped = InstallerFile() + ".swap";
        WriteFile(swapped, "#!/bin/sh\ntouch '" + Mark("impostor-ran") + "'\n");
        ASSERT_EQ(0, chmod(swapped.c_str(), 0755));
        std::filesystem::rename(swapped, InstallerFile());
        const std::string version = "[Setting]\r\nVersion=2.1.500\r\n";
        ASSERT_EQ(static_cast<ssize_t>(version.size()), write(fd, version.data(), version.size()));
        close(fd);
        Finish(job);

        EXPECT_TRUE(Exists(Mark("installer-ended")));
        EXPECT_FALSE(Exists(Mark("impostor-ran")));
        EXPECT_EQ("/S\n/unpack=" + C("Games/Norvo") + "\n/launch=off\n",
                  ReadFileBytes(Mark("args")));
        EXPECT_EQ(
            (std::vector<platform::UINT>{InstallJob::kInstallPhaseMessage, platform::WM_CLOSE}),
            g_posted);
        std::filesystem::remove(versionFile);
    }
}

TEST_F(InstallJobTest, TheHandOffFinishesAfterAQuitOnceTheInstallerRuns) {
    struct Case {
        const char* name;
        bool quit;
    };
    for (const Case& c : {Case{"no quit", false}, Case{"quit while the installer runs", true}}) {
        SCOPED_TRACE(c.name);
        PrepareRound();
        const std::string installer = HeldInstaller(C("Games/Norvo"), Marks());
        PlaceInstaller(installer);
        m_counter.value = install_progress::kCounterEnd;  // the bar is full already
        auto job = std::make_unique<InstallJob>(Facts(installer), m_window, m_counter);
        job->Start();
        ASSERT_TRUE(WaitFor([&] { return Exists(Mark("installer-started")); }));
        if (c.quit) {
            EXPECT_FALSE(job->Cancel());  // too late to stop: the job finishes first
        }
        WriteFile(Mark("release"), "");
        Finish(job);

        EXPECT_TRUE(Exists(Mark("installer-ended")));
        EXPECT_FALSE(Exists(C("Games/Norvo/bin")));  // the earlier install was cleared
        EXPECT_EQ("keep", ReadFileBytes(C("Games/Norvo/saves.dat")));
        EXPECT_EQ("18000020", ReadFileBytes(C("Games/Norvo/tg.id")));
        EXPECT_TRUE(Exists(C("Games/Norvo/preference.ini")));
        EXPECT_TRUE(Exists(C("home/.local/share/NorvoLaucher.ini")));
        // The installer and its emptied staging folder go.
        EXPECT_FALSE(Exists(InstallerFile()));
        EXPECT_FALSE(Exists(C("Games/Norvo/.kxstaging")));
        EXPECT_EQ(
            (std::vector<platform::UINT>{InstallJob::kInstallPhaseMessage, platform::WM_CLOSE}),
            g_posted);
        // The launcher starts only when the person did not quit.
        const bool launched =
            WaitFor([&] { return Exists(Mark("launched")); }, c.quit ? 500 : 60000);
        EXPECT_EQ(!c.quit, launched);
    }
}

// Log=1 takes away what this run's logger made, and nothing else: an earlier run's log stays,
// and with it the folder.
TEST_F(InstallJobTest, OnlyLog1TakesThisRunsLogAway) {
    struct Case {
        int32_t logMode;
        bool earlierLog;
        bool folderKept;
    };
    for (const Case& c :
         {Case{1, false, false}, Case{1, true, true}, Case{2, false, true}, Case{0, false, true}}) {
        SCOPED_TRACE(testing::Message() << "Log=" << c.logMode << " earlier:" << c.earlierLog);
        PrepareRound();
        std::filesystem::remove_all(C("program"));
        std::filesystem::create_directories(C("program"));
        if (c.earlierLog) {
            WriteFile(C("program/MiniLog/mini_downloader20200101_000000.kxelog"), "earlier");
        }
        ASSERT_TRUE(FileLogger::Instance().OpenIn(ChooseLogFolder(u"C:\\program"), u"run.kxelog"));
        WriteFile(Mark("release"), "");  // the installer runs through
        const std::string installer = HeldInstaller(C("Games/Norvo"), Marks());
        PlaceInstaller(installer);
        m_counter.value = install_progress::kCounterEnd;
        InstallFacts facts = Facts(installer);
        facts.logMode = c.logMode;
        auto job = std::make_unique<InstallJob>(std::move(facts), m_window, m_counter);
        job->Start();
        Finish(job);
        FileLogger::Instance().Close();
        EXPECT_TRUE(Exists(Mark("installer-ended")));
        EXPECT_EQ(c.folderKept, Exists(C("program/MiniLog")));
        EXPECT_EQ(c.logMode != 1, Exists(C("program/MiniLog/run.kxelog")));
        EXPECT_EQ(c.earlierLog, Exists(C("program/MiniLog/mini_downloader20200101_000000.kxelog")));
    }
}

}  // namespace
}  // namespace maindlg_test
