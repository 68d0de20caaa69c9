// Folders other local users could change: an install folder they may write is refused, and
// the staging folder the installer is downloaded into is made private whatever was there.
#include <sys/stat.h>

#include <functional>

#include "tests/maindlg/MainDlgHarness.h"
#include "tests/support/WaitFor.h"

namespace maindlg_test {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kNoPermission[] = u"该目录权限不足，请选择其他目录安装";

void MakeDir(const std::string& host, fs::perms mode) {
    fs::create_directories(host);
    fs::permissions(host, mode);
}

// Only the drives count in these tests: the folder beside the test program is never usable.
MainDlgSettings DrivesOnly(MainDlgSettings settings) {
    settings.freeSpace = [](std::u16string_view path) {
        return path.starts_with(u"Z:") ? uint64_t{0} : uint64_t{1} << 40;
    };
    return settings;
}

TEST_F(MainDlgTest, FolderCheckRefusesFoldersOtherUsersMayWrite) {
    MakeDir(C("Open"), fs::perms::all);
    MakeDir(C("Open/Inside"), fs::perms(0755));
    MakeDir(C("Shared"), fs::perms::all | fs::perms::sticky_bit);
    MakeDir(C("Shared/Mine"), fs::perms(0700));
    StartServices();
    CMainDlg& dlg = Create(DrivesOnly(Settings()));
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_free"));
    struct Case {
        const char16_t* typed;
        bool refused;
    } cases[] = {
        {u"C:\\Open", true},
        {u"C:\\Open\\Inside", true},
        {u"C:\\Open\\Not\\Yet", true},
        // A sticky folder (as /tmp is) is no install folder, nor is a folder made right in it:
        // only further up may a folder be shared.
        {u"C:\\Shared", true},
        {u"C:\\Shared\\Mine", true},
        {u"C:\\Shared\\Not\\Yet", true},
        {u"C:\\Shared\\Mine\\Norvo", false},
        {u"C:\\Shared\\Mine\\Not\\Yet", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.typed));
        ASSERT_TRUE(m_backend.TypeText(dlg.window(), u"edit_input", c.typed));
        EXPECT_EQ(c.refused, m_backend.GetText(dlg.window(), u"lb_tip") == kNoPermission);
    }
}

// Hidden mode: a given folder others may write is passed over for the company folder on a
// drive; when every candidate is open to others, nothing is fetched or run.
TEST_F(MainDlgTest, HiddenModeRefusesFoldersOtherUsersMayWrite) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool installed;  // else: no usable folder at all
    };
    const Case cases[] = {
        {"the folder is open to everyone", [this] { MakeDir(C("Open/Norvo"), fs::perms::all); },
         true},
        {"the folder is inside one open to everyone",
         [this] {
             MakeDir(C("Open"), fs::perms::all);
             MakeDir(C("Open/Norvo"), fs::perms(0755));
         },
         true},
        {"every drive is open to everyone",
         [this] {
             MakeDir(C("Open/Norvo"), fs::perms(0755));
             fs::permissions(C(""), fs::perms::all);
             fs::permissions(m_root + "/d", fs::perms::all);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(C("Open"));
        fs::remove_all(C("Norvo网络"));
        fs::remove_all(m_root + "/d/Norvo网络");
        c.arrange();
        ServeDemo();
        StartHiddenInstall(u"C:\\Open\\Norvo");
        CMainDlg& dlg = Create(DrivesOnly(Settings()));
        ASSERT_TRUE(RunUntilClosed());
        EXPECT_EQ(c.installed ? kExitDone : kExitNoFolder, m_exitCode);
        EXPECT_TRUE(fs::is_empty(C("Open/Norvo")));  // nothing downloaded or run there
        const bool fetched = !m_server->RequestsFor("/nvminiinstall.txt").empty();
        EXPECT_EQ(c.installed, fetched);
        EXPECT_EQ(c.installed, fs::exists(C("Norvo网络/Norvo/NorvoLauncher.exe")));
        if (c.installed) {
            EXPECT_EQ(u"C:\\Norvo网络\\Norvo", dlg.installDir());
            // The launcher runs on after the window closed: the next case removes its folder
            // only once it has written what it writes there.
            EXPECT_TRUE(
                WaitFor([&] { return fs::exists(C("Norvo网络/Norvo/launched.txt")); }, 10000));
        } else {
            EXPECT_TRUE(dlg.installDir().empty());
        }
        fs::permissions(C(""), fs::perms(0755));
        fs::permissions(m_root + "/d", fs::perms(0755));
        m_dlg.reset();
        m_server->Stop();
    }
}

// Whatever waits at the staging folder's place, the download goes into a fresh private
// folder, what a link pointed to is left alone, and the install runs through.
TEST_F(MainDlgTest, AStagingFolderSomeoneElseCouldReachIsMadeAfresh) {
    const std::string folder = C("Games/Norvo");
    const std::string staging = folder + "/.kxstaging";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"a link to a folder with a planted installer",
         [&] {
             WriteFile(C("planted/nvinstaller.exe"),
                       "#!/bin/sh\ntouch '" + C("planted/ran") + "'\n");
             fs::create_directories(folder);
             fs::create_directory_symlink(C("planted"), staging);
         }},
        {"a folder open to everyone with a planted installer",
         [&] {
             MakeDir(staging, fs::perms::all);
             WriteFile(staging + "/nvinstaller.exe",
                       "#!/bin/sh\ntouch '" + C("planted/ran") + "'\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(C("Games"));
        fs::remove_all(C("planted"));
        c.arrange();
        ServeDemo();
        StartHiddenInstall(u"C:\\Games\\Norvo");
        Create(Settings());
        ASSERT_TRUE(RunUntilClosed());
        EXPECT_TRUE(fs::exists(folder + "/NorvoLauncher.exe"));
        EXPECT_FALSE(fs::exists(C("planted/ran")));
        // The installer and the emptied staging folder are gone; what was planted never
        // became the download.
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_FALSE(fs::is_symlink(staging));
        if (fs::exists(C("planted/nvinstaller.exe"))) {
            EXPECT_NE(m_package, ReadFileBytes(C("planted/nvinstaller.exe")));
        }
        m_dlg.reset();
        m_server->Stop();
    }
}

}  // namespace
}  // namespace maindlg_test
