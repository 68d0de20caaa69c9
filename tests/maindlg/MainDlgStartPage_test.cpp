// The start decision and the start page: agreement, folders, the installed launcher.
#include "tests/maindlg/MainDlgHarness.h"

#include <chrono>
#include <thread>

#include "platform/Profile.h"
#include "platform/Registry.h"
#include "tests/support/DevelopmentScriptKey.h"

namespace maindlg_test {
namespace {

// Covers what the window does before an install begins: whether it shows at all, which folder it
// proposes and what keeps the Install button from going on. Most tests create the window on the
// headless backend, click or type, and read the controls back. installPath is the folder currently
// chosen, while installDir stays empty until an install really starts, so the tests use it to tell
// the two apart. The InstalledLauncherTest cases first put a launcher on the machine and then
// follow the version check against the host. The limit here is 400 x 1024 x 1024 = 419430400
// bytes.
constexpr uint64_t k400MiB = 419430400;

TEST_F(MainDlgTest, InstallWithTheAgreementUntickedOnlyShowsTheAgreementBox) {
    StartServices();
    CMainDlg& dlg = Create(Settings());
    ASSERT_TRUE(dlg.window().IsVisible());
    EXPECT_EQ(kx::build::Resources::WindowTitleW, dlg.window().GetTitle());
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"opt_agree"));  // untick
    // Taken after the untick, so the comparison at the end is about the Install click alone.
    const ui::UiRect before = dlg.window().GetWindowRect();

    BoxAnswer person(m_backend, u"btn_ok");
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_install"));
    // No loop has to be run here: the box opens and is answered inside the Click call, so it is
    // over when Click returns.
    EXPECT_TRUE(person.answered());
    EXPECT_EQ(u"请点击阅读 软件许可协议 并勾选同意。", person.text());
    EXPECT_FALSE(person.cancelShown());

    // Still on page 0 with no install folder set: the refusal must come before anything of the
    // install is touched.
    EXPECT_EQ(0, dlg.window().FindControl(u"tb_main")->GetCurSel());
    EXPECT_EQ(before, dlg.window().GetWindowRect());
    EXPECT_TRUE(dlg.installDir().empty());
}

TEST_F(MainDlgTest, UnusableTypedFolderIsReplacedByTheDefaultAndTheInstallStarts) {
    StartServices();
    CMainDlg& dlg = Create(Settings());
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_free"));
    EXPECT_EQ(u"D:\\Norvo网络\\NorvoKorvane", m_backend.GetText(dlg.window(), u"edit_input"));

    ASSERT_TRUE(m_backend.TypeText(dlg.window(), u"edit_input", u"Q:\\nowhere"));
    EXPECT_EQ(u"安装目录无效，请选择正确的目录", m_backend.GetText(dlg.window(), u"lb_tip"));

    // Measured with the folder panel open, as its 86 is part of what goes. In all the window loses
    // 36 + 86 + 84 = 206 in height when the page changes.
    const int height = dlg.window().GetWindowRect().Height();
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_install"));
    EXPECT_EQ(u"D:\\Norvo网络\\NorvoKorvane", dlg.installDir());
    EXPECT_EQ(1, dlg.window().FindControl(u"tb_main")->GetCurSel());
    // The agreement row (game id 23), the open panel and the Install row go.
    EXPECT_EQ(height - 36 - 86 - 84, dlg.window().GetWindowRect().Height());
}

TEST_F(MainDlgTest, NoUsableDefaultOpensThePanelAndDoesNotInstall) {
    StartServices();
    MainDlgSettings settings = Settings();
    // Answers 1024 bytes for whatever folder is asked about, so the default folder fails as well
    // and there is nothing left to fall back on.
    settings.freeSpace = [](std::u16string_view) { return uint64_t{1024}; };
    CMainDlg& dlg = Create(std::move(settings));
    EXPECT_TRUE(dlg.ChooseDefaultFolder().empty());

    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_install"));
    EXPECT_TRUE(m_backend.IsShown(dlg.window(), u"about_free"));
    // The default is still filled in although it was refused, so the message below has a folder to
    // refer to and the user something to edit.
    EXPECT_EQ(u"D:\\Norvo网络\\NorvoKorvane", m_backend.GetText(dlg.window(), u"edit_input"));
    EXPECT_EQ(u"该磁盘剩余空间不足，请选择其他目录安装",
              m_backend.GetText(dlg.window(), u"lb_tip"));
    EXPECT_EQ(0, dlg.window().FindControl(u"tb_main")->GetCurSel());
    EXPECT_TRUE(dlg.installDir().empty());
}

TEST_F(MainDlgTest, ExactlyFourHundredMiBPassesTheCheckButIsNotUsable) {
    StartServices();
    MainDlgSettings settings = Settings();
    // Exactly the limit. The check of a typed folder accepts it and shows 400.00MB for both
    // figures, but choosing a default needs more than the limit and comes back empty. Changing
    // either comparison between "at least" and "more than" breaks one half of this test.
    settings.freeSpace = [](std::u16string_view) { return k400MiB; };
    CMainDlg& dlg = Create(std::move(settings));
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_free"));
    ASSERT_TRUE(m_backend.TypeText(dlg.window(), u"edit_input", u"C:\\Games"));
    EXPECT_EQ(u"所需磁盘空间：400.00MB          可用磁盘空间：400.00MB",
              m_backend.GetText(dlg.window(), u"lb_tip"));
    EXPECT_EQ(u"#ffabaeb4", dlg.window().FindControl(u"lb_tip")->GetAttribute(u"textcolor"));
    EXPECT_TRUE(dlg.ChooseDefaultFolder().empty());
}

TEST_F(MainDlgTest, FolderCheckMessages) {
    StartServices();
    CMainDlg& dlg = Create(Settings());
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_free"));
    struct Case {
        const char16_t* typed;
        const char16_t* message;
    } cases[] = {
        {u"C:\\Games\\a*b", u"安装目录无效，请选择正确的目录"},
        {u"G:\\Games", u"安装目录无效，请选择正确的目录"},  // no drive G:
    };
    // The window is kept from row to row; typing runs the check again, and its message replaces
    // the one before.
    for (const Case& c : cases) {
        ASSERT_TRUE(m_backend.TypeText(dlg.window(), u"edit_input", c.typed));
        EXPECT_EQ(c.message, m_backend.GetText(dlg.window(), u"lb_tip"));
    }
    // A read-only folder (root ignores permissions, so only checked as a normal user).
    std::filesystem::create_directories(C("locked"));
    // Read and execute without write: the folder can be entered and listed, but nothing can be
    // created in it.
    std::filesystem::permissions(
        C("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (geteuid() != 0) {
        ASSERT_TRUE(m_backend.TypeText(dlg.window(), u"edit_input", u"C:\\locked"));
        EXPECT_EQ(u"该目录权限不足，请选择其他目录安装",
                  m_backend.GetText(dlg.window(), u"lb_tip"));
    }
    // A host path typed in is taken in Windows form.
    ASSERT_TRUE(m_backend.TypeText(dlg.window(), u"edit_input", Utf8ToWide(C("Games"))));
    EXPECT_EQ(u"C:\\Games", dlg.installPath());
}

TEST_F(MainDlgTest, BrowsingToADriveRootPutsTheProductFolderInside) {
    StartServices();
    CMainDlg& dlg = Create(Settings());
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_free"));
    // Has to be set before the click, because the folder dialog is answered from this value while
    // the click is handled.
    m_backend.SetFolderChoice(u"D:\\");
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_select"));
    // A drive root gets the product folder appended, so the install does not spread its files over
    // the root. The edit field and installPath must agree on the result.
    EXPECT_EQ(u"D:\\NorvoKorvane", m_backend.GetText(dlg.window(), u"edit_input"));
    EXPECT_EQ(u"D:\\NorvoKorvane", dlg.installPath());
}

TEST_F(MainDlgTest, ARefreshThatChangesNothingDrawsNothing) {
    StartServices();
    CMainDlg& dlg = Create(Settings());
    // What the progress control's 20 ms timer does while the start page waits.
    dlg.RefreshProgress();
    const int atRest = m_backend.GetInvalidateCount(dlg.window());
    for (int i = 0; i < 50; ++i)
        dlg.RefreshProgress();
    EXPECT_EQ(atRest, m_backend.GetInvalidateCount(dlg.window()));

    // Progress that moves the bar is drawn; the same progress again is not.
    dlg.OnDownloadProgress(1000, 400, 0, 0);
    const int moved = m_backend.GetInvalidateCount(dlg.window());
    EXPECT_GT(moved, atRest);
    dlg.OnDownloadProgress(1000, 400, 0, 0);
    dlg.RefreshProgress();
    EXPECT_EQ(moved, m_backend.GetInvalidateCount(dlg.window()));
}

// An installed launcher of the demo platform in C:\Games\Norvo, with its location file.
class InstalledLauncherTest : public MainDlgTest {
protected:
    // Lays down the launcher, its version file and the location file that names the launcher by
    // its full host path. copy_file throws if the launcher is already there, so a test that calls
    // this in a loop clears Games first. A failed ASSERT_TRUE in here leaves this helper only, and
    // the calling test goes on.
    void Install(const std::string& version) {
        std::filesystem::create_directories(C("Games/Norvo"));
        std::filesystem::copy_file(std::string(KX_DEMO_DIR) + "/platform/NorvoLauncher.exe",
                                   C("Games/Norvo/NorvoLauncher.exe"));
        WriteFile(C("Games/Norvo/lmupdate.ini"), "[Setting]\r\nVersion=" + version + "\r\n");
        std::filesystem::create_directories(C("home/.local/share"));
        ASSERT_TRUE(platform::WriteProfileString(u"Norvo-Launcher", u"InstallPath",
                                                 Utf8ToWide(C("Games/Norvo/NorvoLauncher.exe")),
                                                 u"C:\\home\\.local\\share\\NorvoLaucher.ini"));
    }
    std::string Launched() { return ReadFileBytes(C("Games/Norvo/launched.txt")); }
    // Polls for up to 500 x 10 ms = 5 s, as the launcher is a separate process, and returns false
    // if it has written nothing by then.
    bool WaitForLaunch() {
        for (int i = 0; i < 500 && Launched().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !Launched().empty();
    }
};

TEST_F(InstalledLauncherTest, AnOutdatedLauncherShowsTheWindowAtOnce) {
    // 2.1.583 is too old to be worth a question to the host: no host is set up, and the window is
    // visible as soon as Create returns. The next test uses 2.1.584, which does get the version
    // check.
    Install("2.1.583");
    StartServices();
    CMainDlg& dlg = Create(Settings());
    EXPECT_TRUE(dlg.launcherInstalled());
    EXPECT_EQ(u"C:\\Games\\Norvo", dlg.installPath());
    EXPECT_TRUE(dlg.window().IsVisible());
}

TEST_F(InstalledLauncherTest, NoVersionReplyInTimeShowsTheWindow) {
    Install("2.1.584");
    ServeDemo();
    FaultSpec slow;
    // Far longer than the 200 ms given to the version check below, so it is the check's own time
    // limit that brings up the window and not a late reply.
    slow.delayMs = 60000;  // ends when the server stops
    m_server->AddFault("/nvminiinstall.txt", slow);
    StartServices();
    MainDlgSettings settings = Settings();
    settings.versionCheckMs = 200;
    CMainDlg& dlg = Create(std::move(settings));
    EXPECT_FALSE(dlg.window().IsVisible());  // the version check runs
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return dlg.window().IsVisible(); }, 30000));
    // An unanswered check must not count as "up to date", which would start the launcher and close
    // the installer.
    EXPECT_TRUE(Launched().empty());
}

TEST_F(InstalledLauncherTest, ACurrentLauncherIsStartedAndTheInstallerCloses) {
    // The digest matches no file and need not, since neither row gets as far as downloading an
    // installer.
    const std::string sha256 = "Sha256=" + std::string(64, 'a');
    struct Case {
        const char* name;
        std::string script;  // the host's reply
    } cases[] = {
        {"no Version line", "[Install]\r\nUrl=x\r\n" + sha256 + "\r\n"},
        {"same version", "[Install]\nVersion=2.1.600\n" + sha256 + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(C("Games"));
        Install("2.1.600");
        ServeDemo();
        // Replaces the script ServeDemo set up, so it has to follow it. The reply is signed,
        // because an unsigned one would count as a failed check. In the first row a script without
        // a version gives no reason to update, so the launcher is started.
        m_server->SetResponse("/nvminiinstall.txt", 200, SignWithDevelopmentKey(c.script),
                              "text/plain");
        if (!m_started) {
            StartServices();
        }
        CMainDlg& dlg = Create(Settings());
        ASSERT_TRUE(RunUntilClosed(10000));
        EXPECT_EQ(kExitDone, m_exitCode);
        EXPECT_FALSE(dlg.window().IsVisible());
        ASSERT_TRUE(WaitForLaunch());
        // The launcher writes one argument to a line, so this is the command line "-i 23 -d" with
        // the game id in the middle.
        EXPECT_EQ("-i\n23\n-d\n", Launched());
        m_server->Stop();
    }
}

// The version check reads the script the installer would: one the signature check refuses
// is a failed check, whatever version it names.
TEST_F(InstalledLauncherTest, AVersionReplyThatIsNotSignedShowsTheWindow) {
    const std::string current = "[Install]\r\nVersion=2.1.600\r\n";
    // Both texts have the same length and differ in the last digit. The second row cuts the signed
    // form of this one at newer.size(), keeps what signing added and puts it behind the 2.1.600
    // script, so the signature belongs to a version the script does not name.
    const std::string newer = "[Install]\r\nVersion=2.1.601\r\n";
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"unsigned", current},
        {"version changed after signing",
         current + SignWithDevelopmentKey(newer).substr(newer.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(C("Games"));
        Install("2.1.600");
        ServeDemo();
        m_server->SetResponse("/nvminiinstall.txt", 200, c.script, "text/plain");
        if (!m_started) {
            StartServices();
        }
        CMainDlg& dlg = Create(Settings());
        ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return dlg.window().IsVisible(); }, 30000));
        // One request: a refused reply is not asked for again, the window simply appears.
        EXPECT_EQ(1u, m_server->RequestsFor("/nvminiinstall.txt").size());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(Launched().empty());
        m_server->Stop();
    }
}

TEST_F(InstalledLauncherTest, ANewerVersionOnTheHostShowsTheWindow) {
    // Recent enough for the version check to run, so the window has to wait for the reply and
    // appears because the host names a later version.
    Install("2.1.590");
    ServeDemo();
    StartServices();
    CMainDlg& dlg = Create(Settings());
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return dlg.window().IsVisible(); }, 60000));
    EXPECT_TRUE(Launched().empty());
}

TEST_F(InstalledLauncherTest, ALocationNamingAMissingLauncherFallsBackToTheRegistry) {
    Install("2.1.583");
    // Removes the program alone. The location file still points at it, so the lookup has to test
    // that the file exists before trusting the entry.
    std::filesystem::remove(C("Games/Norvo/NorvoLauncher.exe"));
    std::filesystem::create_directories(C("Other"));
    std::filesystem::copy_file(std::string(KX_DEMO_DIR) + "/platform/NorvoLauncher.exe",
                               C("Other/NorvoLauncher.exe"));
    // The registry value holds a folder, unlike the location file, which holds the path of the
    // program. The launcher's file name is added to it, giving C:\Other\NorvoLauncher.exe.
    ASSERT_TRUE(platform::RegistrySetString(platform::RegistryRoot::CurrentUser,
                                            u"Software\\NorvoLauncher", u"InstPath", u"C:\\Other"));
    StartServices();
    CMainDlg& dlg = Create(Settings());
    EXPECT_TRUE(dlg.launcherInstalled());
    EXPECT_EQ(u"C:\\Other\\NorvoLauncher.exe", dlg.launcherExe());
}

TEST_F(InstalledLauncherTest, TheRegistryFolderIsTheInstallFolderEvenWithoutALauncher) {
    struct Case {
        const char* name;
        platform::RegistryRoot root;
        const char16_t* key;
        bool folderExists;
        bool launcherExists;
    };
    const Case cases[] = {
        {"user key, launcher there", platform::RegistryRoot::CurrentUser,
         u"Software\\NorvoLauncher", true, true},
        {"user key, folder gone", platform::RegistryRoot::CurrentUser, u"Software\\NorvoLauncher",
         false, false},
        {"machine key, launcher there", platform::RegistryRoot::LocalMachine,
         u"SOFTWARE\\NorvoLauncher", true, true},
        {"machine key, folder without launcher", platform::RegistryRoot::LocalMachine,
         u"SOFTWARE\\NorvoLauncher", true, false},
        {"machine key, folder gone", platform::RegistryRoot::LocalMachine,
         u"SOFTWARE\\NorvoLauncher", false, false},
    };
    StartServices();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(C("Reg"));
        // The registry is kept in this folder. Clearing it stops a user key from an earlier row
        // from answering for a row that tests the machine key.
        std::filesystem::remove_all(C("home/.config/norvo-registry"));
        if (c.folderExists) {
            std::filesystem::create_directories(C("Reg"));
        }
        if (c.launcherExists) {
            WriteFile(C("Reg/NorvoLauncher.exe"), "#!/bin/sh\n");
        }
        ASSERT_TRUE(platform::RegistrySetString(c.root, c.key, u"InstPath", u"C:\\Reg"));
        CMainDlg& dlg = Create(Settings());
        EXPECT_EQ(c.launcherExists, dlg.launcherInstalled());
        EXPECT_EQ(c.launcherExists ? u"C:\\Reg\\NorvoLauncher.exe" : u"", dlg.launcherExe());
        // Holds in all five rows: the registered folder is proposed again even when it is gone,
        // while launcherExe stays empty unless the program is really there.
        EXPECT_EQ(u"C:\\Reg", dlg.installPath());
        // No loop ran, so the window was not closed. Drop it before the next row changes the
        // folder and the registry under it.
        m_dlg.reset();
    }
}

TEST_F(InstalledLauncherTest, SideBySidePicksASiblingFolderAndOpensThePanel) {
    Install("2.1.600");
    // Set before Create, where the folder is picked and the version check would otherwise begin.
    MainApp::Instance().options().sideBySide = true;
    StartServices();
    CMainDlg& dlg = Create(Settings());
    const std::u16string expected =
        u"C:\\Games\\NorvoKorvane" + UIntToWide(static_cast<uint32_t>(getpid()));
    EXPECT_EQ(expected, dlg.installPath());
    EXPECT_EQ(expected, m_backend.GetText(dlg.window(), u"edit_input"));
    EXPECT_TRUE(m_backend.IsShown(dlg.window(), u"about_free"));
    EXPECT_TRUE(dlg.window().IsVisible());
    // The installed 2.1.600 would normally be a candidate for starting at once. With sideBySide
    // the window shows instead and that launcher is left alone.
    EXPECT_TRUE(Launched().empty());
}

}  // namespace
}  // namespace maindlg_test
