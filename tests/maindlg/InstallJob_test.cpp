// The install job on its own: a quit before its first step changes nothing, a quit once the
// platform installer runs lets the hand-off finish without starting the launcher.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/MainDlg/InstallJob.h"
#include "app/MainDlg/InstallProgress.h"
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
        facts.installerPath = u"C:\\Games\\Norvo\\nvinstaller.exe";
        facts.expectedMd5 = Utf8ToWide(MD5(installer.data(), installer.size()).hex_digest());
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
        std::filesystem::remove_all(C("marks"));
        std::filesystem::create_directories(C("marks"));
        g_posted.clear();
    }

    // Ends the job and takes what it posted.
    void Finish(std::unique_ptr<InstallJob>& job) {
        ASSERT_TRUE(WaitFor([&] { return job->Finished(); }));
        job.reset();
        platform::PumpPendingMessages();
    }

    std::string Mark(const char* name) const { return C("marks/") + name; }

    platform::HWND m_window = nullptr;
    InstallCounter m_counter;
};

TEST_F(InstallJobTest, AQuitDuringVerificationLeavesTheOldInstallAndStartsNothing) {
    PrepareRound();
    const std::string installer = HeldInstaller(C("Games/Norvo"), C("marks"));
    // The installer arrives through a pipe: the job cannot get past the verification before
    // the test has written it, so the quit provably comes while it verifies.
    const std::string pipe = C("Games/Norvo/nvinstaller.exe");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    auto job = std::make_unique<InstallJob>(Facts(installer), m_window, m_counter);
    job->Start();
    EXPECT_TRUE(job->Cancel());
    int fd = -1;
    ASSERT_TRUE(WaitFor([&] { return (fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    ASSERT_EQ(static_cast<ssize_t>(installer.size()),
              write(fd, installer.data(), installer.size()));
    close(fd);
    Finish(job);

    EXPECT_EQ("old", ReadFile(C("Games/Norvo/bin/old.dll")));
    EXPECT_NE(std::string::npos, ReadFile(C("Games/Norvo/lmupdate.ini")).find("2.1.500"));
    EXPECT_EQ("keep", ReadFile(C("Games/Norvo/saves.dat")));
    EXPECT_FALSE(Exists(C("Games/Norvo/tg.id")));
    EXPECT_FALSE(Exists(Mark("installer-started")));
    EXPECT_TRUE(g_posted.empty());  // no install phase, no close: the window already closes
}

TEST_F(InstallJobTest, TheHandOffFinishesAfterAQuitOnceTheInstallerRuns) {
    struct Case {
        const char* name;
        bool quit;
    };
    for (const Case& c : {Case{"no quit", false}, Case{"quit while the installer runs", true}}) {
        SCOPED_TRACE(c.name);
        PrepareRound();
        const std::string installer = HeldInstaller(C("Games/Norvo"), C("marks"));
        WriteFile(C("Games/Norvo/nvinstaller.exe"), installer);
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
        EXPECT_EQ("keep", ReadFile(C("Games/Norvo/saves.dat")));
        EXPECT_EQ("18000020", ReadFile(C("Games/Norvo/tg.id")));
        EXPECT_TRUE(Exists(C("Games/Norvo/preference.ini")));
        EXPECT_TRUE(Exists(C("home/.local/share/NorvoLaucher.ini")));
        EXPECT_FALSE(Exists(C("Games/Norvo/nvinstaller.exe")));
        EXPECT_EQ(
            (std::vector<platform::UINT>{InstallJob::kInstallPhaseMessage, platform::WM_CLOSE}),
            g_posted);
        // The launcher starts only when the person did not quit.
        const bool launched =
            WaitFor([&] { return Exists(Mark("launched")); }, c.quit ? 500 : 60000);
        EXPECT_EQ(!c.quit, launched);
    }
}

TEST_F(InstallJobTest, OnlyLog1TakesTheLogFolderBesideTheProgramAway) {
    struct Case {
        int32_t logMode;
        bool kept;
    };
    for (const Case& c : {Case{1, false}, Case{2, true}, Case{0, true}}) {
        SCOPED_TRACE(c.logMode);
        PrepareRound();
        WriteFile(C("program/MiniLog/mini_downloader.kxelog"), "log");
        WriteFile(Mark("release"), "");  // the installer runs through
        const std::string installer = HeldInstaller(C("Games/Norvo"), C("marks"));
        WriteFile(C("Games/Norvo/nvinstaller.exe"), installer);
        m_counter.value = install_progress::kCounterEnd;
        InstallFacts facts = Facts(installer);
        facts.logMode = c.logMode;
        facts.exeDir = u"C:\\program";
        auto job = std::make_unique<InstallJob>(std::move(facts), m_window, m_counter);
        job->Start();
        Finish(job);
        EXPECT_TRUE(Exists(Mark("installer-ended")));
        EXPECT_EQ(c.kept, Exists(C("program/MiniLog")));
    }
}

}  // namespace
}  // namespace maindlg_test
