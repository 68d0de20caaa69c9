// Pause and resume on the progress page, on the headless backend: the button stops the
// download and the line says so; a second click goes on from the meta file, and closing while
// paused ends as closing during the download does.
#include "tests/maindlg/MainDlgHarness.h"
#include "tests/support/ServedBytes.h"
#include "tests/support/WaitFor.h"

namespace maindlg_test {
namespace {

// The engine's block, written out so a change to it shows here.
constexpr int64_t kBlock = 1310720;

class PauseDownloadTest : public MainDlgTest {
protected:
    // The demo platform with a tail after its last line (never run), served slowly enough
    // (about six seconds) for the person to pause it.
    void ServeSlowPlatform() {
        ServeDemo();
        ServeInstaller(m_package + "\n#" + std::string(6 * 1024 * 1024, '=') + "\n");
        FaultSpec paced;
        paced.bytesPerSecond = 1024 * 1024;
        m_server->AddFault("/nvinstaller.exe", paced, -1);
    }

    // Install clicked, the download under way with its pause button.
    void StartDownload(CMainDlg& dlg) {
        ui::CWindow& window = dlg.window();
        ASSERT_FALSE(m_backend.IsShown(window, u"btn_pause"));
        ASSERT_TRUE(m_backend.Click(window, u"btn_install"));
        ASSERT_TRUE(platform::RunMessageLoopUntil(
            [&] { return m_backend.IsShown(window, u"btn_pause") || window.IsClosed(); }, 60000));
        ASSERT_FALSE(window.IsClosed());
    }

    // The default folder of these machines, on drive D:, and the installer's place in it.
    std::string Folder() const { return m_root + "/d/Norvo网络/NorvoKorvane"; }
    std::string Staged() const { return Folder() + "/.kxstaging/nvinstaller.exe"; }
};

TEST_F(PauseDownloadTest, PauseStopsTheDownloadAndResumeGoesOnFromTheMetaFile) {
    struct Row {
        const char* name;
        bool closeWhilePaused;
    } rows[] = {{"closed while paused", true}, {"resumed", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(m_root + "/d/Norvo网络");
        ServeSlowPlatform();
        if (!m_started) {
            StartServices();
        }
        CMainDlg& dlg = Create(Settings());
        ui::CWindow& window = dlg.window();
        ASSERT_NO_FATAL_FAILURE(StartDownload(dlg));
        ASSERT_TRUE(platform::RunMessageLoopUntil(
            [&] {
                return m_backend.GetText(window, u"lb_speed").find(u"剩余时间：") !=
                           std::u16string::npos &&
                       m_backend.GetValue(window, u"pro_InstallProgress") > 40;
            },
            60000));
        EXPECT_EQ(u"暂停下载", window.FindControl(u"btn_pause")->GetAttribute(u"accessiblename"));

        ASSERT_TRUE(m_backend.Click(window, u"btn_pause"));
        EXPECT_EQ(u"已暂停", m_backend.GetText(window, u"lb_speed"));
        ui::CControl* button = window.FindControl(u"btn_pause");
        EXPECT_EQ(u"继续下载", button->GetAttribute(u"accessiblename"));
        EXPECT_EQ(u"btn_resume000.png",
                  m_backend.GetImageText(window, u"btn_pause", u"normalimage"));
        EXPECT_TRUE(std::filesystem::exists(Staged() + ".nvdt.nvmt"));
        // While paused nothing is asked for, the bar stands, and no retry or failure comes.
        const size_t requests = m_server->RequestsFor("/nvinstaller.exe").size();
        const int bar = m_backend.GetValue(window, u"pro_InstallProgress");
        EXPECT_FALSE(platform::RunMessageLoopUntil([&] { return window.IsClosed(); }, 2500));
        EXPECT_EQ(requests, m_server->RequestsFor("/nvinstaller.exe").size());
        EXPECT_EQ(bar, m_backend.GetValue(window, u"pro_InstallProgress"));
        EXPECT_EQ(u"已暂停", m_backend.GetText(window, u"lb_speed"));
        EXPECT_EQ(nullptr, m_backend.FindWindow(u"norvoim"));

        if (row.closeWhilePaused) {
            BoxAnswer person(m_backend, u"btn_ok");
            ASSERT_TRUE(m_backend.Click(window, u"btn_close"));
            ASSERT_TRUE(RunUntilClosed(20000));
            EXPECT_EQ(kExitNotFinished, m_exitCode);
            // Kept for the next run, as a close during the download keeps them.
            EXPECT_TRUE(std::filesystem::exists(Staged() + ".nvdt"));
            EXPECT_TRUE(std::filesystem::exists(Staged() + ".nvdt.nvmt"));
            EXPECT_FALSE(std::filesystem::exists(Folder() + "/NorvoLauncher.exe"));
            // Neither the pause nor the close is a failed install.
            EXPECT_TRUE(ReceivedStatistics().empty());
        } else {
            ASSERT_TRUE(m_backend.Click(window, u"btn_pause"));
            EXPECT_EQ(u"暂停下载", button->GetAttribute(u"accessiblename"));
            EXPECT_NE(u"已暂停", m_backend.GetText(window, u"lb_speed"));
            ASSERT_TRUE(RunUntilClosed(120000));
            EXPECT_EQ(kExitDone, m_exitCode);
            EXPECT_TRUE(std::filesystem::exists(Folder() + "/NorvoLauncher.exe"));
            EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(Folder() + "/launched.txt"); },
                                10000));
            // The one block in flight again at most (a single source here).
            EXPECT_LE(BytesServedTwice(m_server->FileBytesServed("/nvinstaller.exe")), kBlock);
            const std::vector<StatisticsRecord> records = ReceivedStatistics();
            ASSERT_EQ(2u, records.size());
            EXPECT_EQ("installkx_state:1", Field(records[1], "count_dimension"));
        }
        m_dlg.reset();
        m_server->Stop();
    }
}

}  // namespace
}  // namespace maindlg_test
