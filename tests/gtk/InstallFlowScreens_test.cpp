// The install as a person sees it: the main window on the GTK backend under Xvfb, in this
// process, against the fixture host on 127.0.0.1 serving the demo platform, clicked through
// with the pointer and checked from screenshots.
#include <glib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MsgBoxDlg.h"
#include "commonlib/util/CommonUtils.h"
#include "tests/gtk/ScreenTest.h"
#include "tests/gtk/WatchedBackend.h"
#include "tests/maindlg/InstallMachine.h"
#include "tests/support/RunProcess.h"
#include "tests/support/SlowPackage.h"

namespace maindlg_test {
namespace {

// Generous: a whole install on a machine busy with other work.
constexpr int64_t kWaitMs = 120000;

// Runs the loop until done; a short timer wakes it for what no event announces (files the
// platform installer and the launcher write from their own processes).
bool WaitFor(const std::function<bool()>& done, int64_t timeoutMs = kWaitMs) {
    const guint wake = g_timeout_add(
        20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const bool met = platform::RunMessageLoopUntil(done, timeoutMs);
    g_source_remove(wake);
    return met;
}

// Columns from the bar's left end that the fill covers; the empty bar is white.
int FilledWidth(const Picture& screen, const ui::UiRect& bar) {
    const int y = bar.top + bar.Height() / 2;
    int x = 0;
    while (x < bar.Width() && !Near(screen.Pixel(bar.left + x, y), Rgb{255, 255, 255}))
        ++x;
    return x;
}

// Acts on the next message box once it is on screen. The box runs its own loop inside the
// click that opened it, so the person's turn comes from a timer of that loop.
class BoxPerson {
public:
    BoxPerson(const WatchedBackend& windows, std::function<void(ui::CWindow&)> act)
        : m_windows(windows), m_act(std::move(act)) {
        m_source = g_timeout_add(20, &BoxPerson::Look, this);
    }
    ~BoxPerson() {
        if (!m_acted)
            g_source_remove(m_source);
    }
    BoxPerson(const BoxPerson&) = delete;
    BoxPerson& operator=(const BoxPerson&) = delete;

    bool acted() const { return m_acted; }

private:
    static gboolean Look(gpointer data) {
        auto* self = static_cast<BoxPerson*>(data);
        ui::CWindow* box = self->m_windows.FindShown(CMsgBoxDlg::GetWindowClassName());
        if (box == nullptr)
            return G_SOURCE_CONTINUE;
        self->m_acted = true;
        self->m_act(*box);
        return G_SOURCE_REMOVE;
    }

    const WatchedBackend& m_windows;
    std::function<void(ui::CWindow&)> m_act;
    guint m_source = 0;
    bool m_acted = false;
};

class InstallFlowTest : public ScreenTest, protected InstallMachine {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        PrepareMachine();
        ServeDemo();
        ASSERT_FALSE(HasFatalFailure());
        StartServices();
        m_windows = std::make_unique<WatchedBackend>(Backend());
    }

    void TearDown() override { ReleaseMachine(); }

    // The main window as the entry opens it: no installed launcher, so the start page shows.
    CMainDlg& OpenMainWindow() {
        CMainDlg& dlg = CreateOn(*m_windows, Settings());
        EXPECT_TRUE(dlg.window().IsVisible());
        return dlg;
    }

    // Install clicked on a package that comes in about eight seconds.
    ui::CWindow& StartSlowInstall() {
        ServeInEightSeconds(*m_server, "/nvinstaller.exe", m_package.size());
        ui::CWindow& window = OpenMainWindow().window();
        Click(window, u"btn_install");
        return window;
    }

    // Pointer input injected into Xvfb through XTEST (xdotool) never moves the pointer on
    // this machine, so a click is the GTK events the server would deliver, handed to the
    // window directly (ScreenTest::PointerTo).
    void Click(const ui::CWindow& window, std::u16string_view control) {
        PointerTo(window, control);
        PressButton();
        ReleaseButton();
    }

    // Another X client acts on the window with that title: "close", or "keys" with key names.
    // The test's loop does not run meanwhile; what it sends waits in the server.
    ProcessOutput OtherClient(const std::vector<std::string>& args) {
        std::vector<std::string> argv{BuiltProgram("tests/gtk/kx_xclient")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunAndCapture(argv, {}, 20000);
    }

    std::unique_ptr<WatchedBackend> m_windows;
};

TEST_F(InstallFlowTest, InstallFromTheStartPageShowsTheBarGrowAndStartsTheLauncher) {
    // The package comes slowly enough (about eight seconds) for the download to be watched.
    ServeInEightSeconds(*m_server, "/nvinstaller.exe", m_package.size());
    CMainDlg& dlg = OpenMainWindow();
    ui::CWindow& window = dlg.window();

    const Picture start = Screenshot("flow_start_page");
    ASSERT_TRUE(start.Loaded());
    ExpectShows(start, ScreenRect(window, u"btn_install"), "install_btn_nor.png");
    ExpectShows(start, ScreenRect(window, u"opt_agree"), "btn_agreement_002.png");
    const ui::UiRect installButton = ScreenRect(window, u"btn_install");
    const int startHeight = window.GetWindowRect().Height();

    Click(window, u"btn_install");
    ASSERT_EQ(1, window.FindControl(u"tb_main")->GetCurSel());
    // The agreement row (a game id is built in) and the Install row are gone.
    EXPECT_EQ(startHeight - 36 - 84, window.GetWindowRect().Height());

    ui::CControl* bar = window.FindControl(u"pro_InstallProgress");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(WaitFor([&] { return bar->GetValue() > 14 || window.IsClosed(); }));
    ASSERT_FALSE(window.IsClosed());
    const Picture early = Screenshot("flow_progress_early");
    ASSERT_TRUE(early.Loaded());
    const ui::UiRect barRect = ScreenRect(window, u"pro_InstallProgress");
    ASSERT_EQ(6, barRect.Height());
    const int earlyFilled = FilledWidth(early, barRect);
    EXPECT_GT(earlyFilled, 0);
    // The download's share is nine tenths of the bar; the paced download is still under way.
    ASSERT_LT(earlyFilled, barRect.Width() * 9 / 10);
    // The percent bubble stands over the end of the bar; the Install button is gone.
    ExpectShows(early, ScreenRect(window, u"lb_tip1"), "progress.png", ui::UiRect{0, 0, 4, 23});
    EXPECT_FALSE(Near(early.Pixel(installButton.left + 20, installButton.top + 20),
                      BundledPicture("install_btn_nor.png").Pixel(20, 20)));

    const int further = earlyFilled + 40;
    ASSERT_TRUE(WaitFor([&] { return bar->GetValue() >= further || window.IsClosed(); }));
    ASSERT_FALSE(window.IsClosed()) << "the install ended before the bar was seen again";
    const Picture later = Screenshot("flow_progress_later");
    ASSERT_TRUE(later.Loaded());
    EXPECT_GT(FilledWidth(later, barRect), earlyFilled);

    ASSERT_TRUE(RunUntilClosed(kWaitMs));
    const std::string folder = m_root + "/d/Norvo网络/NorvoKorvane";
    EXPECT_TRUE(std::filesystem::exists(folder + "/NorvoLauncher.exe"));
    EXPECT_EQ("18000020", ReadFileBytes(folder + "/tg.id"));
    EXPECT_NE(std::string::npos, ReadFileBytes(folder + "/lmupdate.ini").find("Version=2.1.600"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/.kxstaging/nvinstaller.exe"));
    const std::string launched = folder + "/launched.txt";
    EXPECT_TRUE(WaitFor([&] { return !ReadFileBytes(launched).empty(); }));
    EXPECT_EQ("-i\n23\n-d\n", ReadFileBytes(launched));
}

// The download's speed and time left and its pause button over the art above the bar, in
// white; the button pauses (the line says so, the button shows the resume picture) and goes on.
TEST_F(InstallFlowTest, ThePauseButtonAndTheSpeedLineOnTheProgressPage) {
    ui::CWindow& window = StartSlowInstall();
    ui::CControl* line = window.FindControl(u"lb_speed");
    ui::CControl* button = window.FindControl(u"btn_pause");
    ASSERT_TRUE(line != nullptr && button != nullptr);
    ASSERT_TRUE(WaitFor([&] {
        return window.IsClosed() ||
               (button->IsShown() && line->GetText().find(u"剩余时间：") != std::u16string::npos &&
                line->GetText().find(u"--") == std::u16string::npos);
    }));
    ASSERT_FALSE(window.IsClosed());
    const Picture pace = Screenshot("flow_progress_pace");
    ASSERT_TRUE(pace.Loaded());
    const ui::UiRect lineRect = ScreenRect(window, u"lb_speed");
    const ui::UiRect buttonRect = ScreenRect(window, u"btn_pause");
    // Above the bubble's place, which follows the end of the bar.
    EXPECT_LE(lineRect.bottom, ScreenRect(window, u"pro_InstallProgress").top - 34);
    const int paceInk = CountNear(pace, lineRect, Rgb{255, 255, 255}, 60);
    EXPECT_GT(paceInk, 60);
    EXPECT_GT(CountNear(pace, buttonRect, Rgb{255, 255, 255}, 60), 20);

    Click(window, u"btn_pause");
    Settle();
    const Picture paused = Screenshot("flow_progress_paused");
    ASSERT_TRUE(paused.Loaded());
    EXPECT_EQ(u"已暂停", line->GetText());
    // The pointer is on it: the hot resume picture.
    ExpectShows(paused, buttonRect, "btn_resume001.png");
    const int pausedInk = CountNear(paused, lineRect, Rgb{255, 255, 255}, 60);
    EXPECT_GT(pausedInk, 20);
    EXPECT_LT(pausedInk, paceInk);

    Click(window, u"btn_pause");
    ASSERT_TRUE(RunUntilClosed(kWaitMs));
    EXPECT_TRUE(std::filesystem::exists(m_root + "/d/Norvo网络/NorvoKorvane/NorvoLauncher.exe"));
}

TEST_F(InstallFlowTest, MessageBoxesAskBeforeInstallingAndBeforeQuitting) {
    struct Step {
        const char* screenshot;
        std::vector<std::u16string> clicks;  // on the main window; the last opens the box
        std::u16string text;
        std::u16string title;
        bool okEndsTheWindow;
    };
    const Step steps[] = {
        {"flow_agreement_box",
         {u"opt_agree", u"btn_install"},
         u"请点击阅读 软件许可协议 并勾选同意。",
         u"提示信息",
         false},
        {"flow_close_box", {u"btn_close"}, u"是否退出安装？", u"退出安装", true},
    };
    CMainDlg& dlg = OpenMainWindow();
    ui::CWindow& window = dlg.window();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.screenshot);
        BoxPerson person(*m_windows, [&](ui::CWindow& box) {
            EXPECT_EQ(step.text, box.FindControl(u"lb_text")->GetText());
            EXPECT_EQ(step.title, box.FindControl(u"lb_title")->GetText());
            const Picture screen = Screenshot(step.screenshot);
            EXPECT_TRUE(screen.Loaded());
            if (screen.Loaded()) {
                // The blue title bar, the text in black and the OK button.
                const ui::UiRect title = ScreenRect(box, u"lb_title");
                EXPECT_GT(CountNear(screen, title, Rgb{0x00, 0x39, 0x6a}, 6),
                          title.Width() * title.Height() / 2);
                EXPECT_GT(CountNear(screen, ScreenRect(box, u"lb_text"), Rgb{0, 0, 0}, 60), 40);
                ExpectShows(screen, ScreenRect(box, u"btn_ok"), "btn_public_0.png",
                            ui::UiRect{0, 0, 10, 26});
            }
            Click(box, u"btn_ok");
            // A click that could not be given must not leave the box's loop running forever.
            if (HasFatalFailure())
                box.Close(CMsgBoxDlg::kCancel);
        });
        for (const std::u16string& control : step.clicks)
            Click(window, control);
        ASSERT_TRUE(WaitFor([&] { return person.acted(); }));
        if (step.okEndsTheWindow) {
            ASSERT_TRUE(RunUntilClosed(kWaitMs));
        } else {
            Settle();
            EXPECT_TRUE(window.IsVisible());
            EXPECT_EQ(0, window.FindControl(u"tb_main")->GetCurSel());
            EXPECT_TRUE(dlg.installDir().empty());
        }
    }
    EXPECT_TRUE(m_server->RequestsFor("/nvminiinstall.txt").empty());
}

TEST_F(InstallFlowTest, ACloseRequestFromAnotherClientAsksWhileTheInstallGoesOn) {
    // Slow enough that the download is still under way when the request comes.
    ui::CWindow& window = StartSlowInstall();
    ui::CControl* bar = window.FindControl(u"pro_InstallProgress");
    ASSERT_TRUE(WaitFor([&] { return bar->GetValue() > 14 || window.IsClosed(); }));
    ASSERT_FALSE(window.IsClosed());

    int barWhileAsked = 0;
    BoxPerson person(*m_windows, [&](ui::CWindow& box) {
        EXPECT_EQ(u"是否退出安装？", box.FindControl(u"lb_text")->GetText());
        EXPECT_EQ(u"退出安装", box.FindControl(u"lb_title")->GetText());
        // Over the main window: the two centres meet (within rounding).
        const ui::UiRect& main = window.GetWindowRect();
        const ui::UiRect& at = box.GetWindowRect();
        EXPECT_NEAR(main.left + main.Width() / 2, at.left + at.Width() / 2, 1);
        EXPECT_NEAR(main.top + main.Height() / 2, at.top + at.Height() / 2, 1);
        Screenshot("flow_close_request_box");
        barWhileAsked = bar->GetValue();
        Click(box, u"btn_cancel");
        if (HasFatalFailure())
            box.Close(CMsgBoxDlg::kCancel);
    });
    const ProcessOutput sent = OtherClient({"close", WideToUtf8(window.GetTitle())});
    ASSERT_EQ(0, sent.exitCode) << sent.err;
    ASSERT_TRUE(WaitFor([&] { return person.acted() || window.IsClosed(); }));
    EXPECT_TRUE(person.acted());
    ASSERT_FALSE(window.IsClosed());
    // Asked, answered "no": the install went on underneath and ends as usual.
    ASSERT_TRUE(RunUntilClosed(kWaitMs));
    EXPECT_GT(barWhileAsked, 14);
    EXPECT_TRUE(std::filesystem::exists(m_root + "/d/Norvo网络/NorvoKorvane/NorvoLauncher.exe"));
}

TEST_F(InstallFlowTest, TheKeyboardOfAnotherClientReachesTheInstallButton) {
    CMainDlg& dlg = OpenMainWindow();
    ui::CWindow& window = dlg.window();
    ui::CControl* agree = window.FindControl(u"opt_agree");
    Settle();
    // The window takes the focus on its first control, the agreement box: space unticks it.
    ProcessOutput typed = OtherClient({"keys", WideToUtf8(window.GetTitle()), "space"});
    ASSERT_EQ(0, typed.exitCode) << typed.err;
    ASSERT_TRUE(WaitFor([&] { return !agree->IsSelected(); }, 10000));
    Screenshot("flow_keyboard_agreement");
    // Ticked again, then on through 软件许可协议 and 自定义选项 to 立即安装.
    typed = OtherClient(
        {"keys", WideToUtf8(window.GetTitle()), "space", "Tab", "Tab", "Tab", "Return"});
    ASSERT_EQ(0, typed.exitCode) << typed.err;
    ASSERT_TRUE(WaitFor([&] { return window.FindControl(u"tb_main")->GetCurSel() == 1; }, 10000));
    EXPECT_TRUE(agree->IsSelected());
    EXPECT_FALSE(dlg.installDir().empty());
    ASSERT_TRUE(RunUntilClosed(kWaitMs));
    EXPECT_TRUE(std::filesystem::exists(m_root + "/d/Norvo网络/NorvoKorvane/NorvoLauncher.exe"));
}

}  // namespace
}  // namespace maindlg_test
