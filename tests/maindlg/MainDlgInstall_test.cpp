// Whole installs in this process: download from the fixture host, verification, the demo
// platform installer, the launcher's files and the statistics the host receives.
#include "tests/maindlg/MainDlgHarness.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <thread>

#include "commonlib/logger/FileLogger.h"
#include "commonlib/logger/LogCipher.h"
#include "commonlib/logger/LogRecordReader.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/Autostart.h"
#include "platform/Process.h"
#include "tests/support/WaitFor.h"
#include "tools/kxpublish/UpdateScriptText.h"

namespace maindlg_test {
namespace {

// Runs the main window through complete installs and checks what is left behind: the exit code,
// the files in the install folder and the records the fixture host received. A test sets up the
// host, sets the options of the MainApp singleton, starts the services, creates the window and
// then runs the message loop until it closes. That order matters, because the window acts on the
// options and the host's replies. Hidden tests need no clicks; the others press the Install button
// and leave message boxes to a BoxAnswer. Utf16File and Outcomes turn files and records into
// something easy to compare.
std::string Utf16File(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    std::u16string text;
    // Starts behind the two bytes where a byte order mark stands and joins pairs with the low byte
    // first. An odd last byte is dropped, and a file of two bytes or fewer gives an empty string.
    // The uint8_t casts keep bytes of 0x80 and above from being sign-extended into the other half.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                      (static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    return WideToUtf8(text);
}

TEST_F(MainDlgTest, HiddenInstallSetsUpTheLauncherAndReportsStartAndSuccess) {
    ServeDemo();
    // An earlier Run value is brought up to date in hidden mode.
    ASSERT_TRUE(
        platform::SetAutostartValue(u"Norvo-Launcher", u"\"C:\\Old\\NorvoLauncher.exe\" --auto"));
    // A reference into the singleton, so these assignments change what the window reads. They have
    // to be made before Create.
    StartupOptions& options = MainApp::Instance().options();
    options.hidden = true;
    options.installPath = u"C:\\Games\\Norvo Platform";  // a blank in the folder name
    StartServices();
    CMainDlg& dlg = Create(Settings());
    ASSERT_TRUE(RunUntilClosed());
    EXPECT_EQ(kExitDone, m_exitCode);

    const std::string folder = C("Games/Norvo Platform");
    EXPECT_EQ("18000020", ReadFileBytes(folder + "/tg.id"));
    EXPECT_NE(std::string::npos, ReadFileBytes(folder + "/lmupdate.ini").find("Version=2.1.600"));
    const std::string preferences = Utf16File(folder + "/preference.ini");
    EXPECT_NE(std::string::npos, preferences.find("FromGameClientID=23"));
    EXPECT_EQ(std::string::npos, preferences.find("StartupWithOS"));  // the skin has no opt_auto
    const std::string launcher = folder + "/NorvoLauncher.exe";
    for (const std::string& ini : {C("home/.local/share/NorvoLaucher.ini"),
                                   C("home/Documents/NorvoLauncher/NorvoLaucher.ini")}) {
        // Both location files must name the launcher by its full path on the host, under the old
        // and the new key alike, with the blank in the folder name kept.
        const std::string text = Utf16File(ini);
        EXPECT_NE(std::string::npos, text.find("InstallPath=" + launcher)) << ini;
        EXPECT_NE(std::string::npos, text.find("SouiInstallPath=" + launcher)) << ini;
    }
    std::u16string run;
    ASSERT_TRUE(platform::GetAutostartValue(u"Norvo-Launcher", run));
    EXPECT_EQ(u"\"C:\\Games\\Norvo Platform\\NorvoLauncher.exe\" --auto", run);
    EXPECT_FALSE(std::filesystem::exists(folder + "/.kxstaging/nvinstaller.exe"));
    // The launcher is a process of its own and may write its arguments after the window has
    // closed, so poll for up to 500 x 10 ms = 5 s. On a timeout the comparison below fails with an
    // empty string.
    for (int i = 0; i < 500 && ReadFileBytes(folder + "/launched.txt").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ("-i\n23\n-d\n", ReadFileBytes(folder + "/launched.txt"));
    // The window may not close before the counter has run out, even when the real work finishes
    // sooner.
    EXPECT_GE(dlg.fakeProgress(), 450);

    const std::vector<StatisticsRecord> records = ReceivedStatistics();
    // ASSERT rather than EXPECT, as the lines below index both records. The start event comes
    // first and the outcome second.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("PlatformEventFields", records[0].fieldList);
    EXPECT_EQ("kx_install", Field(records[0], "event_id"));
    EXPECT_EQ("1.0.2|mini_downloader|GameId:23", Field(records[0], "info_version"));
    EXPECT_EQ("channel_id:18000020,channel_type:2,client_type:1,edition_type:",
              Field(records[0], "stats_col"));
    EXPECT_EQ("InstallOutcomeFields", records[1].fieldList);
    EXPECT_EQ("installkx_state:1", Field(records[1], "count_dimension"));
    // rfind with position 0 can match at the very start only, which makes this a prefix test. The
    // time itself differs from run to run and is not compared.
    EXPECT_EQ(0u, Field(records[1], "count_value").rfind("installkx_time:", 0));
    EXPECT_EQ("2", Field(records[1], "title"));
    EXPECT_EQ("18000020", Field(records[1], "package_id"));
    EXPECT_EQ("2.1.600", Field(records[1], "version"));
    EXPECT_EQ("elmora3", Field(records[1], "gate"));
}

// Runs the same install twice to show that the digest's letter case does not matter and what a
// channel code of 0 changes: no tg.id is written, the start event carries the game id 23 with
// channel_type 1, and the outcome carries a package id of zeros.
TEST_F(MainDlgTest, HandOffCases) {
    struct Case {
        const char* name;
        bool upperCaseMd5;
        std::u16string channelCode;
        const char* tgId;  // null: no file
        const char* startStatsCol;
        const char* title;
        const char* packageId;
    };
    const Case cases[] = {
        {"MD5 in upper case", true, u"18000020", "18000020",
         "channel_id:18000020,channel_type:2,client_type:1,edition_type:", "2", "18000020"},
        {"channel code 0", false, u"0", nullptr,
         "channel_id:23,channel_type:1,client_type:1,edition_type:", "1", "00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the launcher and tg.id of the row before would still be there, and the file
        // checks below would say nothing about this row.
        std::filesystem::remove_all(C("Games"));
        ServeDemo();
        std::string md5 = MD5(m_package.data(), m_package.size()).hex_digest();
        if (c.upperCaseMd5) {
            // The digest holds ASCII hex digits alone, so passing a plain char to toupper cannot
            // hand it a negative value.
            std::transform(md5.begin(), md5.end(), md5.begin(),
                           [](char ch) { return static_cast<char>(std::toupper(ch)); });
        }
        SetScriptMd5(md5);
        StartHiddenInstall(u"C:\\Games\\Norvo");
        MainDlgSettings settings = Settings();
        settings.channelCode = c.channelCode;
        Create(std::move(settings));
        ASSERT_TRUE(RunUntilClosed());
        EXPECT_EQ(kExitDone, m_exitCode);

        EXPECT_TRUE(std::filesystem::exists(C("Games/Norvo/NorvoLauncher.exe")));
        EXPECT_EQ(c.tgId != nullptr, std::filesystem::exists(C("Games/Norvo/tg.id")));
        if (c.tgId) {
            EXPECT_EQ(c.tgId, ReadFileBytes(C("Games/Norvo/tg.id")));
        }
        const std::vector<StatisticsRecord> records = ReceivedStatistics();
        ASSERT_EQ(2u, records.size());
        EXPECT_EQ(c.startStatsCol, Field(records[0], "stats_col"));
        EXPECT_EQ("installkx_state:1", Field(records[1], "count_dimension"));
        EXPECT_EQ(c.title, Field(records[1], "title"));
        EXPECT_EQ(c.packageId, Field(records[1], "package_id"));
        // Ends this row's host. The next row calls ServeDemo again and counts its records from
        // zero, which the exact count of 2 relies on.
        m_server->Stop();
    }
}

// A verified installer that cannot be started, or that leaves no launcher behind, is not an
// install: each ends with its own code, and the log gives the installer's exit status. The
// statistics events of an installer that ran are those of any install that ran.
TEST_F(MainDlgTest, HiddenModeExitCodesOfTheHandOff) {
    const struct {
        const char* name;
        std::string installer;
        int exitCode;
        const char16_t* logged;  // a log line holds it; null: not looked at
    } rows[] = {
        {"not a program", std::string("MZ\x90\0not a program", 18), kExitInstallerNotStarted,
         nullptr},
        {"installs no launcher", "#!/bin/sh\nexit 0\n", kExitNoLauncherInstalled,
         u"the platform installer exited with status 0 and installed no launcher"},
        {"exits 3 and installs nothing", "#!/bin/sh\nexit 3\n", kExitNoLauncherInstalled,
         u"the platform installer exited with status 3 and installed no launcher"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(C("Games"));
        std::filesystem::remove(C("handoff.kxelog"));
        ASSERT_TRUE(FileLogger::Instance().Open(u"C:\\handoff.kxelog"));
        ServeDemo();
        ServeInstaller(row.installer);
        StartHiddenInstall(u"C:\\Games\\Norvo");
        Create(Settings());
        ASSERT_TRUE(RunUntilClosed());
        FileLogger::Instance().Close();
        EXPECT_EQ(row.exitCode, m_exitCode);
        EXPECT_FALSE(std::filesystem::exists(C("Games/Norvo/NorvoLauncher.exe")));
        if (row.logged) {
            const std::string log = ReadFileBytes(C("handoff.kxelog"));
            const std::vector<std::u16string> lines =
                ReadLogRecords(std::vector<uint8_t>(log.begin(), log.end()), BuildLogKey()).lines;
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::u16string& line) {
                return line.find(row.logged) != std::u16string::npos;
            })) << WideToUtf8(row.logged);
            const std::vector<StatisticsRecord> records = ReceivedStatistics();
            ASSERT_EQ(2u, records.size());
            EXPECT_EQ("installkx_state:1", Field(records[1], "count_dimension"));
        }
        m_server->Stop();
    }
}

TEST_F(MainDlgTest, WithoutRunningTheLauncherTheInstallerFileIsStillDeleted) {
    ServeDemo();
    StartupOptions& options = MainApp::Instance().options();
    options.hidden = true;
    options.runLauncher = false;
    options.installPath = u"C:\\Games\\Norvo";
    StartServices();
    Create(Settings());
    ASSERT_TRUE(RunUntilClosed());
    EXPECT_EQ(kExitDone, m_exitCode);  // no launcher was to be started
    EXPECT_TRUE(std::filesystem::exists(C("Games/Norvo/NorvoLauncher.exe")));
    EXPECT_FALSE(std::filesystem::exists(C("Games/Norvo/.kxstaging/nvinstaller.exe")));
    // That something does not happen cannot be waited for, so give an unwanted launch 300 ms to
    // leave its file before looking.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(C("Games/Norvo/launched.txt")));
}

TEST_F(MainDlgTest, HiddenModeWithADamagedDownloadInstallsNothing) {
    struct Case {
        const char* name;
        // An empty string and a blank differ here: empty keeps the right digest, so that the third
        // row fails on SHA-256 alone, while " " gives the script an MD5 with nothing in it.
        std::string md5;  // "": the package's
        std::string sha256;
    } cases[] = {
        {"wrong MD5", "0123456789abcdef0123456789abcdef", ""},
        {"no MD5", " ", ""},
        {"right MD5, wrong SHA-256", "", std::string(64, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(C("Games"));
        ServeDemo(c.md5, "2.1.600", c.sha256);
        MainApp::Instance().options().hidden = true;
        MainApp::Instance().options().installPath = u"C:\\Games\\Norvo";
        // The services are started once in a test and stay up for the later rows, while the host
        // and the window are made anew for each row.
        if (!m_started) {
            StartServices();
        }
        Create(Settings());
        ASSERT_TRUE(RunUntilClosed());
        EXPECT_EQ(kExitFileDamaged, m_exitCode);
        EXPECT_FALSE(std::filesystem::exists(C("Games/Norvo/NorvoLauncher.exe")));
        EXPECT_FALSE(std::filesystem::exists(C("Games/Norvo/.kxstaging/nvinstaller.exe")));
        EXPECT_FALSE(std::filesystem::exists(C("Games/Norvo/tg.id")));
        const std::vector<StatisticsRecord> records = ReceivedStatistics();
        // A damaged download sends one record, the failed outcome. The start event of a successful
        // install is missing, so it must not be sent before the file has passed its checks.
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ("installkx_state:0", Field(records[0], "count_dimension"));
        EXPECT_EQ("1", Field(records[0], "title"));
        EXPECT_EQ("00000000", Field(records[0], "package_id"));
        EXPECT_EQ("0", Field(records[0], "version"));
        m_server->Stop();
    }
}

TEST_F(MainDlgTest, DamagedFileBoxOffersADownloadAgainThatInstalls) {
    ServeDemo();
    // The first script names a wrong digest; the second is right.
    FaultSpec damaged;
    damaged.status = 200;
    damaged.statusBody = ScriptText("0123456789abcdef0123456789abcdef");
    m_server->AddFault("/nvminiinstall.txt", damaged, 1);
    StartServices();
    CMainDlg& dlg = Create(Settings());
    BoxAnswer person(m_backend, u"btn_ok");
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_install"));
    ASSERT_TRUE(RunUntilClosed());
    EXPECT_EQ(kExitDone, m_exitCode);  // the second download installed
    EXPECT_TRUE(person.answered());
    EXPECT_EQ(u"文件已损坏，请重新下载！", person.text());
    EXPECT_EQ(u"重新下载", person.okText());
    EXPECT_EQ(u"退出安装", person.cancelText());
    EXPECT_TRUE(person.cancelShown());
    EXPECT_EQ(2u, m_server->RequestsFor("/nvminiinstall.txt").size());
    EXPECT_TRUE(std::filesystem::exists(C("../d/Norvo网络/NorvoKorvane/NorvoLauncher.exe")));
    const std::vector<StatisticsRecord> outcomes = Outcomes(ReceivedStatistics());
    ASSERT_EQ(2u, outcomes.size());
    EXPECT_EQ("installkx_state:0", Field(outcomes[0], "count_dimension"));
    EXPECT_EQ("installkx_state:1", Field(outcomes[1], "count_dimension"));
}

TEST_F(MainDlgTest, ConnectionFailureShowsTheRetryBoxAndSendsTheFailure) {
    ServeDemo();
    m_server->SetResponse("/nvminiinstall.txt", 404, "", "text/plain");
    StartServices();
    CMainDlg& dlg = Create(Settings());
    bool boxGone = false;
    // While the box is up, a progress report closes it with 2: no second update start.
    BoxAnswer person(m_backend, [&](ui::CWindow& box) {
        dlg.OnDownloadProgress(100, 50, 10, 0);
        boxGone = box.IsClosed();
    });
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_install"));
    // The answer is given inside the box's own loop. This outer wait sees it once that loop has
    // returned, which is why the box can no longer be found below although it was still open
    // inside the action.
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return person.answered(); }, 20000));
    EXPECT_EQ(u"连接超时，请检查网络是否正常", person.text());
    EXPECT_EQ(u"code:404 type:4", person.code());
    EXPECT_EQ(u"重试", person.okText());
    EXPECT_FALSE(person.cancelShown());
    EXPECT_FALSE(boxGone);  // closing is posted
    EXPECT_EQ(nullptr, m_backend.FindWindow(u"norvoim"));
    const std::vector<StatisticsRecord> outcomes = Outcomes(ReceivedStatistics());
    ASSERT_EQ(1u, outcomes.size());
    EXPECT_EQ("installkx_state:0", Field(outcomes[0], "count_dimension"));
    EXPECT_EQ(1u, m_server->RequestsFor("/nvminiinstall.txt").size());
    // The report of 50 out of 100 made from inside the box still reached the page.
    EXPECT_EQ(u"50%", m_backend.GetText(dlg.window(), u"lb_tip1"));
}

// A script the checks refuse: the box gives the cause's own code, which no other cause has,
// and a sign-in page is named as one.
struct RefusedScriptRow {
    const char* name;
    const char* body;
    const char* type;
    const char16_t* text;
    const char16_t* code;
};

void PrintTo(const RefusedScriptRow& row, std::ostream* os) {
    *os << row.name;
}

class RefusedScriptBoxTest : public MainDlgTest,
                             public ::testing::WithParamInterface<RefusedScriptRow> {};

TEST_P(RefusedScriptBoxTest, TheConnectionBoxNamesTheCause) {
    const RefusedScriptRow& row = GetParam();
    ServeDemo();
    m_server->SetResponse("/nvminiinstall.txt", 200, row.body, row.type);
    StartServices();
    CMainDlg& dlg = Create(Settings());
    // A progress report closes the box without a retry.
    BoxAnswer person(m_backend, [&](ui::CWindow&) { dlg.OnDownloadProgress(100, 50, 10, 0); });
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_install"));
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return person.answered(); }, 20000));
    EXPECT_EQ(std::u16string(row.text), person.text()) << row.name;
    EXPECT_EQ(std::u16string(row.code), person.code()) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedScriptBoxTest,
    ::testing::Values(
        RefusedScriptRow{"SignInPage", "<!DOCTYPE html><p>Sign in</p>", "text/html",
                         u"连接超时，请检查网络是否正常\n当前网络需要先登录（127.0.0.1 "
                         u"返回了登录页面），请登录后重试",
                         u"code:3008 type:3"},
        RefusedScriptRow{"NoScriptAtAll", "no script at all", "text/plain",
                         u"连接超时，请检查网络是否正常", u"code:3011 type:3"}),
    [](const ::testing::TestParamInfo<RefusedScriptRow>& info) { return info.param.name; });

TEST_F(MainDlgTest, AnExpiredScriptAsksInTheConnectionBoxToCheckTheClock) {
    ServeDemo();
    constexpr int64_t kFortyDays = 40 * 24 * 3600;
    m_server->SetResponse("/nvminiinstall.txt", 200,
                          SignWithDevelopmentKey(BuildUpdateScript(
                              DescribePackage(m_server->BaseUrl() + "/nvinstaller.exe", m_package,
                                              "2.1.600", std::time(nullptr) - kFortyDays))),
                          "text/plain");
    StartServices();
    CMainDlg& dlg = Create(Settings());
    BoxAnswer person(m_backend, [&](ui::CWindow&) { dlg.OnDownloadProgress(100, 50, 10, 0); });
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_install"));
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return person.answered(); }, 20000));
    EXPECT_EQ(u"连接超时，请检查网络是否正常\n请检查系统时间是否正确", person.text());
}

// Hidden mode retries on its timer and, on the eleventh tick, gives up with the cause of the
// last failure.
TEST_F(MainDlgTest, HiddenModeGivesUpOnTheEleventhRetryTick) {
    const std::string staging = C("Games/Norvo/.kxstaging");
    const struct {
        const char* name;
        // Breaks the host or the disk for one row. The first two rows fail at the script; the
        // third leaves the script alone and makes the download fail after it.
        std::function<void(TestHttpServer&)> fault;
        int exitCode;
    } rows[] = {
        {"no script",
         [](TestHttpServer& host) {
             host.SetResponse("/nvminiinstall.txt", 404, "", "text/plain");
         },
         kExitNoScript},
        {"a sign-in page answers for the script",
         [](TestHttpServer& host) {
             host.SetResponse("/nvminiinstall.txt", 200, "<html>Sign in</html>", "text/html");
         },
         kExitNoScript},
        {"the download's data file cannot be made",
         [&](TestHttpServer&) {
             // A folder where the data file goes, in a private staging folder that is kept.
             std::filesystem::create_directories(staging + "/nvinstaller.exe.nvdt");
             // Sets the mode outright, since create_directories leaves it to the process's umask
             // and the folder could otherwise be open to others.
             std::filesystem::permissions(staging, std::filesystem::perms::owner_all);
         },
         kExitDownloadFailed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Must come before the row's fault, because the third row builds its blocking folder under
        // Games.
        std::filesystem::remove_all(C("Games"));
        ServeDemo();
        row.fault(*m_server);
        StartHiddenInstall(u"C:\\Games\\Norvo");
        MainDlgSettings settings = Settings();
        // Eleven ticks at 20 ms take about 220 ms, which keeps the three rows quick.
        settings.retryMs = 20;
        CMainDlg& dlg = Create(std::move(settings));
        ASSERT_TRUE(RunUntilClosed());
        EXPECT_EQ(1, dlg.window().GetResult());
        EXPECT_EQ(row.exitCode, m_exitCode);
        // The first request and one on each of ten ticks; the eleventh tick closes the window.
        EXPECT_EQ(11u, m_server->RequestsFor("/nvminiinstall.txt").size());
        // Each failed attempt reports its own outcome, so the count matches the requests: 1 + 10 =
        // 11. This holds for the third row too, where a retry fetches the script again before the
        // download fails.
        EXPECT_EQ(11u, Outcomes(ReceivedStatistics()).size());
        EXPECT_EQ(nullptr, m_backend.FindWindow(u"norvoim"));  // no box in hidden mode
        EXPECT_FALSE(std::filesystem::exists(C("Games/Norvo/NorvoLauncher.exe")));
        m_server->Stop();
    }
}

TEST_F(MainDlgTest, ClearingAnEarlierInstallEndsItsProcessesAndKeepsOtherFiles) {
    std::filesystem::create_directories(C("Games/Norvo/bin"));
    // A copy of sleep stands in for the launcher. What ties the process to the install is the
    // folder its program runs from, so any long-running program will do.
    std::filesystem::copy_file("/bin/sleep", C("Games/Norvo/bin/NorvoLauncher"));
    WriteFile(C("Games/Norvo/lmupdate.ini"), "[Setting]\r\nVersion=2.1.500\r\n");
    WriteFile(C("Games/Norvo/saves.dat"), "keep");
    platform::ProcessIds ids;
    ASSERT_EQ(0,
              platform::StartProcess(u"C:\\Games\\Norvo\\bin\\NorvoLauncher", u"sleep 60", &ids));
    // Until the child has executed the launcher, its program is still this test's: wait for
    // it to run from the folder, as an earlier launcher would.
    ASSERT_TRUE(WaitFor([&] { return FindProcessInFolder(u"C:\\Games\\Norvo") == ids.processId; }));
    InstallJob::EndProcessAndDelFile(u"C:\\Games\\Norvo");
    // Ended and already reaped by the wait inside.
    EXPECT_FALSE(platform::IsProcessRunning(ids.processId));
    // The program folder and the version file go, while saves.dat, which no installer wrote,
    // stays. Clearing must never widen to the whole folder, or players' files would be lost.
    EXPECT_FALSE(std::filesystem::exists(C("Games/Norvo/bin")));
    EXPECT_FALSE(std::filesystem::exists(C("Games/Norvo/lmupdate.ini")));
    EXPECT_EQ("keep", ReadFileBytes(C("Games/Norvo/saves.dat")));
}

}  // namespace
}  // namespace maindlg_test
