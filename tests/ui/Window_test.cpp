/*
 * Drives CWindow without a screen: the headless backend plays the user and the window system, and
 * also reports what a window would show. Open loads a skin file and installs a notify handler that
 * copies each notification into seen, which the tests compare after acting on the window. Clicks
 * and typing enter through the backend, while changes made on a control are read back from it.
 * Timers and closes need the message loop, which a test runs on its own thread with RunModal,
 * RunMessageLoopUntil or PumpPendingMessages.
 */
#include "ui/Window.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "commonlib/util/CommonUtils.h"
#include "ui/HeadlessBackend.h"

namespace ui {
namespace {

// A copy of one notification, with the sender's name instead of its pointer, so it can be compared
// after the handler has returned. The thread id is taken inside the handler and tells where the
// handler ran.
struct Seen {
    std::u16string type;
    std::u16string sender;
    uintptr_t wParam;
    std::thread::id thread;
};

class WindowTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE can only be used in such a function. The handler captures
    // the fixture, which outlives the windows that tests keep as locals.
    void Open(CWindow& window, const char* skinFile) {
        std::string error;
        ASSERT_TRUE(window.Create(std::string(KX_SKIN_DIR) + "/" + skinFile, error)) << error;
        window.SetNotifyHandler([this](const Notification& notification) {
            seen.push_back(Seen{notification.type,
                                notification.sender ? notification.sender->GetName() : u"",
                                notification.wParam, std::this_thread::get_id()});
        });
    }

    // Windows hold on to this backend; as a fixture member it is destroyed after the windows local
    // to a test body.
    CHeadlessBackend backend;
    // Shared by every window opened in one test, so a test that counts per window has to clear it
    // in between.
    std::vector<Seen> seen;
};

TEST_F(WindowTest, ClicksAndTypingReachTheNotifyHandler) {
    CWindow window(backend);
    Open(window, "InstallPackages.xml");
    window.ShowWindow(true);

    EXPECT_TRUE(backend.Click(window, u"btn_install"));
    EXPECT_TRUE(backend.Click(window, u"opt_agree"));
    EXPECT_FALSE(window.FindControl(u"opt_agree")->IsSelected());
    // Not clickable: missing, on the hidden custom panel, on the other page.
    EXPECT_FALSE(backend.Click(window, u"opt_auto"));
    EXPECT_FALSE(backend.TypeText(window, u"edit_input", u"D:\\Games"));
    EXPECT_FALSE(backend.Click(window, u"lb_tip1"));

    // Showing this panel is what makes edit_input reachable: the same TypeText that was refused
    // above now succeeds.
    window.FindControl(u"about_free")->SetVisible(true);
    EXPECT_TRUE(backend.TypeText(window, u"edit_input", u"D:\\Games"));
    EXPECT_FALSE(backend.TypeText(window, u"btn_select", u"x"));
    EXPECT_EQ(backend.GetText(window, u"edit_input"), u"D:\\Games");

    // The refused clicks and typing leave no entry. Typing the eight characters of D:\Games gives
    // one textchanged, not eight.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, u"click");
    EXPECT_EQ(seen[0].sender, u"btn_install");
    EXPECT_EQ(seen[1].type, u"click");
    EXPECT_EQ(seen[1].sender, u"opt_agree");
    EXPECT_EQ(seen[2].type, u"textchanged");
    EXPECT_EQ(seen[2].sender, u"edit_input");
}

TEST_F(WindowTest, PagesBubbleAndBarAreReadBackAsSet) {
    CWindow window(backend);
    Open(window, "InstallPackages.xml");
    // Opening the window may already have asked for redraws, so only growth from here on is
    // checked.
    int redrawsBefore = backend.GetInvalidateCount(window);

    ASSERT_TRUE(window.FindControl(u"tb_main")->SelectItem(1));
    // Pages count from 0 and this control has no page 2. The refused call must leave page 1
    // selected, which the next two checks show.
    EXPECT_FALSE(window.FindControl(u"tb_main")->SelectItem(2));
    EXPECT_FALSE(backend.IsShown(window, u"btn_install"));
    EXPECT_TRUE(backend.IsShown(window, u"pro_InstallProgress"));

    CControl* bubble = window.FindControl(u"lb_tip1");
    bubble->SetVisible(true);
    bubble->SetPos(UiRect{186, 400, 214, 423});
    bubble->SetText(u"37%");
    EXPECT_TRUE(backend.IsShown(window, u"lb_tip1"));
    EXPECT_EQ(backend.GetPos(window, u"lb_tip1"), (UiRect{186, 400, 214, 423}));
    EXPECT_EQ(backend.GetText(window, u"lb_tip1"), u"37%");

    CControl* bar = window.FindControl(u"pro_InstallProgress");
    const std::u16string image =
        u" file='progress_fore.png' source='0,10,470,16'  dest='0,0,200,6' ";
    ASSERT_TRUE(bar->SetBkImage(image));
    bar->SetValue(200);
    // The attribute comes back exactly as written, with its outer spaces and the double space,
    // while GetImage gives the parsed rectangle.
    EXPECT_EQ(backend.GetImageText(window, u"pro_InstallProgress", u"bkimage"), image);
    EXPECT_EQ(bar->GetImage(u"bkimage")->dest, (UiRect{0, 0, 200, 6}));
    EXPECT_EQ(backend.GetValue(window, u"pro_InstallProgress"), 200);
    EXPECT_GT(backend.GetInvalidateCount(window), redrawsBefore);

    window.MoveWindow(UiRect{10, 20, 550, 334});
    // The rectangle holds left, top, right and bottom edges, so the height is 334 - 20 = 314.
    EXPECT_EQ(window.GetWindowRect().Height(), 314);
}

// A value a control already has is no change: the window is not asked to draw it again.
TEST_F(WindowTest, SettingTheValueAnAttributeHasRedrawsNothing) {
    CWindow window(backend);
    Open(window, "InstallPackages.xml");
    const struct {
        const char* control;
        const char16_t* attribute;
        const char16_t* value;
        const char16_t* other;
    } rows[] = {
        {"lb_tip1", u"text", u"37%", u"38%"},
        {"lb_tip1", u"visible", u"true", u"false"},
        {"pro_InstallProgress", u"bkimage",
         u" file='progress_fore.png' source='0,10,470,16'  dest='0,0,200,6' ",
         u" file='progress_fore.png' source='0,10,470,16'  dest='0,0,201,6' "},
        {"pro_InstallProgress", u"value", u"200", u"201"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(WideToUtf8(row.attribute));
        CControl* control = window.FindControl(Utf8ToWide(row.control));
        ASSERT_NE(nullptr, control);
        ASSERT_TRUE(control->SetAttribute(row.attribute, row.value));
        // The first set may or may not have changed the skin's value, so counting starts after it.
        // The repeated set must succeed and leave the count alone.
        const int drawn = backend.GetInvalidateCount(window);
        EXPECT_TRUE(control->SetAttribute(row.attribute, row.value));
        EXPECT_EQ(drawn, backend.GetInvalidateCount(window));
        EXPECT_TRUE(control->SetAttribute(row.attribute, row.other));
        // The counterpart: a value that differs in one digit, such as 200 and 201, must be drawn.
        // Without it a counter that never moves would pass.
        EXPECT_GT(backend.GetInvalidateCount(window), drawn);
        EXPECT_EQ(row.other, control->GetAttribute(row.attribute));
    }
}

TEST_F(WindowTest, ControlTimerTicksOnTheMainThread) {
    CWindow window(backend);
    Open(window, "InstallPackages.xml");
    CControl* bar = window.FindControl(u"pro_InstallProgress");
    // The timer belongs to the control: its id 1 comes back as wParam and the control's name as
    // the sender.
    ASSERT_TRUE(window.SetTimer(bar, 1, 20));
    // Ends as soon as three ticks are recorded; the limit only matters when the timer does not
    // fire.
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return seen.size() >= 3; }, 60000));
    EXPECT_TRUE(window.KillTimer(bar, 1));
    // The timer is already gone, so there is nothing left to stop.
    EXPECT_FALSE(window.KillTimer(bar, 1));
    for (const Seen& tick : seen) {
        EXPECT_EQ(tick.type, u"timer");
        EXPECT_EQ(tick.sender, u"pro_InstallProgress");
        EXPECT_EQ(tick.wParam, 1u);
        EXPECT_EQ(tick.thread, std::this_thread::get_id());
    }
}

TEST_F(WindowTest, ModalRunReturnsTheResultOfACloseFromAWorker) {
    CWindow box(backend);
    Open(box, "MessageBox.xml");
    box.ShowWindow(true);
    EXPECT_EQ(backend.FindWindow(u"norvoim"), &box);
    bool finalRan = false;
    box.SetFinalHandler([&] { finalRan = true; });

    // Nothing orders this Close against RunModal below. The worker may ask before or after the
    // loop starts, and the result must be 7 either way.
    std::thread worker([&] { box.Close(7); });
    int result = box.RunModal();
    worker.join();

    EXPECT_EQ(result, 7);
    EXPECT_TRUE(finalRan);
    EXPECT_FALSE(box.IsVisible());
    EXPECT_EQ(backend.FindWindow(u"norvoim"), nullptr);
}

TEST_F(WindowTest, MessageHandlerMaySwallowACloseRequest) {
    CWindow box(backend);
    Open(box, "MessageBox.xml");
    int closeRequests = 0;
    // True tells the window that the message is dealt with. Only WM_CLOSE moves the counter:
    // Close(1) makes it 1 and is swallowed, Close(2) makes it 2 and goes through, so RunModal
    // returns 2.
    box.SetMessageHandler([&](platform::UINT message, platform::WPARAM, platform::LPARAM) {
        return message == platform::WM_CLOSE && ++closeRequests == 1;
    });
    box.Close(1);
    box.Close(2);
    EXPECT_EQ(box.RunModal(), 2);
    EXPECT_EQ(closeRequests, 2);
}

TEST_F(WindowTest, CloseRequestOfTheWindowSystemClicksTheCloseButton) {
    struct Case {
        const char* name;
        std::function<void(CWindow&)> prepare;
        std::vector<std::u16string> clicks;  // what the notify handler sees
        // False in every row: even a click on the close button only notifies, and closing is left
        // to whoever handles that click.
        bool closed;
    };
    const Case cases[] = {
        {"close button shown", [](CWindow&) {}, {u"btn_close"}, false},
        {"close button hidden",
         [](CWindow& window) { window.FindControl(u"btn_close")->SetVisible(false); },
         {},
         false},
        {"close button disabled",
         [](CWindow& window) {
             window.FindControl(u"btn_close")->SetAttribute(u"enabled", u"false");
         },
         {},
         false},
        {"swallowed by the message handler",
         [](CWindow& window) {
             window.SetMessageHandler(
                 [](platform::UINT message, platform::WPARAM wParam, platform::LPARAM) {
                     return message == platform::WM_SYSCOMMAND && wParam == platform::SC_CLOSE;
                 });
         },
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's clicks are still in the fixture's list.
        seen.clear();
        CWindow box(backend);
        Open(box, "MessageBox.xml");
        box.ShowWindow(true);
        c.prepare(box);
        box.RequestClose();
        // Lets a request that was queued take effect before the clicks are read.
        platform::PumpPendingMessages();
        std::vector<std::u16string> clicks;
        for (const Seen& notification : seen) {
            clicks.push_back(notification.sender);
        }
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_EQ(box.IsClosed(), c.closed);
    }
}

TEST_F(WindowTest, CloseRequestWithoutACloseButtonClosesWithZero) {
    Skin skin;
    std::string error;
    ASSERT_TRUE(
        LoadSkinText("<Window class='plain' size='100,50'><Label name='a'/></Window>", skin, error))
        << error;
    CWindow window(backend);
    ASSERT_TRUE(window.Create(std::move(skin), error)) << error;
    int closes = 0;
    // Returning false lets the close go on, so this handler counts WM_CLOSE without stopping it.
    window.SetMessageHandler([&](platform::UINT message, platform::WPARAM, platform::LPARAM) {
        closes += message == platform::WM_CLOSE ? 1 : 0;
        return false;  // the owner sees the close before it happens
    });
    window.RequestClose();
    EXPECT_EQ(window.RunModal(), 0);
    EXPECT_EQ(closes, 1);
}

TEST_F(WindowTest, BoxesAreCentredOverTheirOwnerInsideTheWorkArea) {
    struct Case {
        UiRect owner;
        bool ownerShown;
        UiRect box;  // the 280 x 115 message box
    };
    // In the first row left is 100 + (540 - 280) / 2 = 230 and top is 100 + (434 - 115) / 2 = 259,
    // the half pixel dropped. In the second, left would be 1830, so the box is pulled back to 1920
    // - 280 = 1640.
    const Case cases[] = {
        {UiRect{100, 100, 640, 534}, true, UiRect{230, 259, 510, 374}},
        {UiRect{1700, 900, 2240, 1334}, true, UiRect{1640, 925, 1920, 1040}},  // kept inside
        {UiRect{-300, -200, 240, 234}, true, UiRect{0, 0, 280, 115}},
        {UiRect{100, 100, 640, 534}, false, UiRect{820, 462, 1100, 577}},  // the screen's middle
    };
    for (const Case& c : cases) {
        CWindow owner(backend);
        Open(owner, "InstallPackages.xml");
        owner.MoveWindow(c.owner);
        // A hidden owner is not used for placing: the last row has the first row's owner rectangle
        // but gets the middle of the work area.
        owner.ShowWindow(c.ownerShown);
        CWindow box(backend);
        Open(box, "MessageBox.xml");
        box.CenterWindow(&owner);
        EXPECT_EQ(box.GetWindowRect(), c.box) << c.owner.left << "," << c.owner.top;
    }
}

TEST_F(WindowTest, CentresMinimisesAndAsksTheBackendForFolders) {
    CWindow window(backend);
    Open(window, "InstallPackages.xml");
    window.CenterWindow();
    // 540 x 434 in the headless 1920 x 1040 work area.
    EXPECT_EQ(window.GetWindowRect().left, 690);
    EXPECT_EQ(window.GetWindowRect().top, 303);
    EXPECT_EQ(window.GetWindowRect().Width(), 540);

    window.Minimize();
    EXPECT_EQ(backend.GetMinimizeCount(window), 1);
    window.SetTitle(u"安装");
    EXPECT_EQ(window.GetTitle(), u"安装");

    std::u16string folder = u"C:\\Games";
    // With no choice set the backend acts like a cancelled dialog: false, and the caller's folder
    // stays as it was. The cancelled call still counts in GetBrowseCount.
    EXPECT_FALSE(backend.BrowseForFolder(window, folder));
    EXPECT_EQ(folder, u"C:\\Games");
    backend.SetFolderChoice(u"D:\\Play");
    EXPECT_TRUE(backend.BrowseForFolder(window, folder));
    EXPECT_EQ(folder, u"D:\\Play");
    EXPECT_EQ(backend.GetBrowseCount(), 2);
}

}  // namespace
}  // namespace ui
