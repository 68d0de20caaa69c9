// An install folder without room for the package, found once the script gives its size or
// when the download's data file meets a full disk: the window sends the person back to the
// folder choice with the folder message, hidden mode moves on to its other folders.
#include <sys/mount.h>
#include <unistd.h>

#include "tests/maindlg/MainDlgHarness.h"
#include "tests/support/WaitFor.h"

namespace maindlg_test {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kNoRoom[] = u"该磁盘剩余空间不足，请选择其他目录安装";
constexpr uint64_t kMiB = 1024 * 1024;

class PackageSpaceTest : public MainDlgTest {
protected:
    // Free space as the drives have it: the folders starting with one of `filling` are down
    // to 1 MiB once the script has been asked for, every other folder has plenty; the folder
    // beside the test program never has any.
    MainDlgSettings FillingUp(std::vector<std::u16string> filling) {
        MainDlgSettings settings = Settings();
        settings.freeSpace = [this, filling](std::u16string_view path) {
            if (path.starts_with(u"Z:")) {
                return uint64_t{0};
            }
            const bool scriptAsked = !m_server->RequestsFor("/nvminiinstall.txt").empty();
            for (const std::u16string& prefix : filling) {
                if (scriptAsked && path.starts_with(prefix)) {
                    return kMiB;
                }
            }
            return uint64_t{1} << 40;
        };
        return settings;
    }
};

TEST_F(PackageSpaceTest, TheWindowSendsThePersonBackToChooseAnotherFolder) {
    ServeDemo();
    StartServices();
    CMainDlg& dlg = Create(FillingUp({u"D:"}));
    ui::CWindow& window = dlg.window();
    const int startHeight = window.GetWindowRect().Height();
    BoxAnswer person(m_backend, u"btn_ok");
    ASSERT_TRUE(m_backend.Click(window, u"btn_install"));
    ASSERT_EQ(u"D:\\Norvo网络\\NorvoKorvane", dlg.installDir());
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return person.answered(); }, 30000));
    EXPECT_EQ(std::u16string(kNoRoom) + u"\n需要 400.00MB，可用 1.00MB", person.text());
    EXPECT_EQ(u"code:813 type:3", person.code());
    platform::PumpPendingMessages();

    // Back on the start page, the folder in the open panel with the folder message.
    EXPECT_EQ(0, window.FindControl(u"tb_main")->GetCurSel());
    EXPECT_TRUE(m_backend.IsShown(window, u"about_free"));
    EXPECT_EQ(startHeight + window.FindControl(u"about_free")->GetFixedHeight(),
              window.GetWindowRect().Height());
    EXPECT_EQ(u"D:\\Norvo网络\\NorvoKorvane", m_backend.GetText(window, u"edit_input"));
    EXPECT_EQ(kNoRoom, m_backend.GetText(window, u"lb_tip"));
    EXPECT_TRUE(dlg.installDir().empty());
    EXPECT_TRUE(m_server->RequestsFor("/nvinstaller.exe").empty());
    EXPECT_FALSE(fs::exists(m_root + "/d/Norvo网络/NorvoKorvane/.kxstaging/nvinstaller.exe.nvdt"));

    // Another folder, with room: the install runs there.
    ASSERT_TRUE(m_backend.TypeText(window, u"edit_input", u"C:\\Games\\Norvo"));
    EXPECT_EQ(0u, m_backend.GetText(window, u"lb_tip").rfind(u"所需磁盘空间：400.00MB", 0));
    ASSERT_TRUE(m_backend.Click(window, u"btn_install"));
    ASSERT_TRUE(RunUntilClosed(120000));
    EXPECT_EQ(kExitDone, m_exitCode);
    EXPECT_EQ(u"C:\\Games\\Norvo", dlg.installDir());
    EXPECT_TRUE(fs::exists(C("Games/Norvo/NorvoLauncher.exe")));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(C("Games/Norvo/launched.txt")); }, 10000));
    const std::vector<StatisticsRecord> outcomes = Outcomes(ReceivedStatistics());
    ASSERT_EQ(2u, outcomes.size());
    EXPECT_EQ("installkx_state:0", Field(outcomes[0], "count_dimension"));
    EXPECT_EQ("installkx_state:1", Field(outcomes[1], "count_dimension"));
}

TEST_F(PackageSpaceTest, HiddenModeMovesOnToAFolderWithRoom) {
    struct Row {
        const char* name;
        std::vector<std::u16string> filling;
        bool fullStaging;  // a file system of one page under the given folder's staging folder
        bool installed;    // into C:\Norvo网络\Norvo, else nowhere (exit 5)
    } rows[] = {
        {"the given folder's disk fills up while the script comes", {u"C:\\Games"}, false, true},
        {"the download's data file meets a full disk", {}, true, true},
        {"no folder has room once the script is in", {u"C:", u"D:"}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(C("Games"));
        fs::remove_all(C("Norvo网络"));
        ServeDemo();
        // Larger than the one page of the full staging folder's file system.
        ServeInstaller(m_package + "\n#" + std::string(64 * 1024, '=') + "\n");
        const std::string staging = C("Games/Norvo/.kxstaging");
        bool mounted = false;
        if (row.fullStaging) {
            fs::create_directories(staging);
            mounted = geteuid() == 0 &&
                      mount("kxtest", staging.c_str(), "tmpfs", 0, "size=4k,mode=0700") == 0;
            if (!mounted) {
                std::printf("row \"%s\" not run: no tmpfs mount without root\n", row.name);
                continue;
            }
        }
        StartHiddenInstall(u"C:\\Games\\Norvo");
        CMainDlg& dlg = Create(FillingUp(row.filling));
        const bool closed = RunUntilClosed(120000);
        if (mounted) {
            umount2(staging.c_str(), MNT_DETACH);
        }
        ASSERT_TRUE(closed);
        EXPECT_EQ(row.installed ? kExitDone : kExitNoFolder, m_exitCode);
        EXPECT_FALSE(fs::exists(C("Games/Norvo/NorvoLauncher.exe")));
        EXPECT_EQ(row.installed, fs::exists(C("Norvo网络/Norvo/NorvoLauncher.exe")));
        if (row.installed) {
            EXPECT_EQ(u"C:\\Norvo网络\\Norvo", dlg.installDir());
            EXPECT_TRUE(
                WaitFor([&] { return fs::exists(C("Norvo网络/Norvo/launched.txt")); }, 10000));
        }
        // One failed attempt for the folder without room, then the install's own outcome.
        const std::vector<StatisticsRecord> outcomes = Outcomes(ReceivedStatistics());
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ("installkx_state:0", Field(outcomes[0], "count_dimension"));
        EXPECT_EQ(row.installed ? "installkx_state:1" : "installkx_state:0",
                  Field(outcomes.back(), "count_dimension"));
        m_dlg.reset();
        m_server->Stop();
    }
}

}  // namespace
}  // namespace maindlg_test
