// The window system's close requests, the quit during the hand-off and the second
// instance's notice, on the headless backend.
#include "app/SecondInstanceNotice.h"
#include "tests/maindlg/MainDlgHarness.h"
#include "tests/support/WaitFor.h"

namespace maindlg_test {
namespace {

TEST_F(MainDlgTest, CloseRequestsDoWhatTheCloseButtonsDo) {
    struct Case {
        const char* name;
        // Run while the main window's confirmation box is up.
        std::function<void(CMainDlg&, ui::CWindow& box)> inBox;
        bool mainCloses;
    };
    const Case cases[] = {
        {"the box's OK", [&](CMainDlg&, ui::CWindow& box) { m_backend.Click(box, u"btn_ok"); },
         true},
        {"a close request to the box", [](CMainDlg&, ui::CWindow& box) { box.RequestClose(); },
         false},
        {"a second close request to the main window, then the box's cancel",
         [&](CMainDlg& dlg, ui::CWindow& box) {
             dlg.window().RequestClose();
             platform::PumpPendingMessages();
             // Ignored while the box is up: the same box, no second one, no close.
             EXPECT_EQ(&box, m_backend.FindWindow(u"norvoim"));
             EXPECT_FALSE(box.IsClosed());
             EXPECT_FALSE(dlg.window().IsClosed());
             m_backend.Click(box, u"btn_cancel");
         },
         false},
    };
    ServeDemo();  // nothing is installed; statistics would go to this loopback host
    StartServices();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMainDlg& dlg = Create(Settings());
        ASSERT_TRUE(dlg.window().IsVisible());
        BoxAnswer person(m_backend, [&](ui::CWindow& box) { c.inBox(dlg, box); });
        dlg.window().RequestClose();
        ASSERT_TRUE(platform::RunMessageLoopUntil(
            [&] {
                return dlg.window().IsClosed() ||
                       (person.answered() && m_backend.FindWindow(u"norvoim") == nullptr);
            },
            20000));
        EXPECT_EQ(u"是否退出安装？", person.text());
        // No button texts of its own: the skin's stay.
        EXPECT_EQ(u"确定", person.okText());
        EXPECT_EQ(u"取消", person.cancelText());
        EXPECT_TRUE(person.cancelShown());
        if (c.mainCloses) {
            ASSERT_TRUE(RunUntilClosed(20000));
            EXPECT_EQ(1, dlg.window().GetResult());
            EXPECT_EQ(kExitNotFinished, m_exitCode);
        } else {
            platform::PumpPendingMessages();
            EXPECT_FALSE(dlg.window().IsClosed());
            EXPECT_TRUE(dlg.window().IsVisible());
        }
        m_dlg.reset();
    }
}

TEST_F(MainDlgTest, AQuitWhileThePlatformInstallerRunsWaitsForTheHandOffAndSaysSo) {
    ServeDemo();
    // No folder is typed in this test, so this has to be the one the dialog picks by itself.
    const std::string folder = m_root + "/d/Norvo网络/NorvoKorvane";
    const std::string marks = C("marks");
    std::filesystem::create_directories(marks);
    // Needs ServeDemo first: it swaps the package on the running host and signs a new script with
    // the matching digests.
    ServeInstaller(HeldInstaller(folder, marks));
    StartServices();
    CMainDlg& dlg = Create(Settings());
    ui::CWindow& window = dlg.window();
    ASSERT_TRUE(m_backend.Click(window, u"btn_install"));
    // A window that closes early ends the wait too, so a failed install is reported by the next
    // check instead of after a minute.
    ASSERT_TRUE(platform::RunMessageLoopUntil(
        [&] { return std::filesystem::exists(marks + "/installer-started") || window.IsClosed(); },
        60000));
    ASSERT_FALSE(window.IsClosed());

    // The person closes the window from the desktop and confirms.
    BoxAnswer person(m_backend, u"btn_ok");
    window.RequestClose();
    ASSERT_TRUE(platform::RunMessageLoopUntil(
        [&] {
            return window.IsClosed() ||
                   (person.answered() && m_backend.FindWindow(u"norvoim") == nullptr);
        },
        20000));
    platform::PumpPendingMessages();
    EXPECT_FALSE(window.IsClosed());
    EXPECT_EQ(u"正在完成安装，完成后自动退出…", window.GetTitle());
    EXPECT_EQ(u"正在完成安装，完成后自动退出…", m_backend.GetText(window, u"change_ad"));
    EXPECT_TRUE(m_backend.IsShown(window, u"change_ad"));

    // Lets the installer script go on. It gives up waiting after 1200 naps of 0.05 s, about a
    // minute, so the checks above must be done by then.
    WriteFile(marks + "/release", "");
    ASSERT_TRUE(RunUntilClosed(60000));
    EXPECT_EQ(1, window.GetResult());
    EXPECT_EQ(kExitNotFinished, m_exitCode);  // installed, but the launcher was not started
    EXPECT_TRUE(std::filesystem::exists(marks + "/installer-ended"));
    EXPECT_EQ("18000020", ReadFileBytes(folder + "/tg.id"));
    EXPECT_TRUE(std::filesystem::exists(C("home/.local/share/NorvoLaucher.ini")));
    EXPECT_FALSE(std::filesystem::exists(folder + "/.kxstaging/nvinstaller.exe"));
    // A launcher would leave its mark from its own process, perhaps a little later, so its absence
    // is watched for half a second.
    EXPECT_FALSE(WaitFor([&] { return std::filesystem::exists(marks + "/launched"); }, 500));
}

TEST_F(MainDlgTest, ASecondInstanceTellsThePersonUnlessNobodyCouldSee) {
    struct Case {
        const char* name;
        bool interactive;
        bool hidden;
        // True only for a visible run on a screen: interactive and not hidden.
        bool boxShown;
    };
    const Case cases[] = {
        {"on a screen", true, false, true},
        {"hidden mode", true, true, false},
        {"no screen", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string title;
        BoxAnswer person(m_backend, [&](ui::CWindow& box) {
            // Read inside the callback, because the box is gone once its button was clicked.
            title = m_backend.GetText(box, u"lb_title");
            m_backend.Click(box, u"btn_ok");
        });
        ShowSecondInstanceNotice(m_backend, c.interactive, c.hidden);
        // Checked right after the call with no loop in between, so the notice must return only
        // when the box has been answered.
        EXPECT_EQ(c.boxShown, person.answered());
        if (c.boxShown) {
            EXPECT_EQ(u"您已经运行了一个Korvane安装程序。", person.text());
            EXPECT_EQ(u"提示信息", title);
            EXPECT_EQ(u"", person.code());
            EXPECT_FALSE(person.cancelShown());
        }
        EXPECT_EQ(nullptr, m_backend.FindWindow(u"norvoim"));
    }
}

}  // namespace
}  // namespace maindlg_test
