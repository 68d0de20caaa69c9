// The GTK backend on a real (virtual) screen: what it draws, and what the pointer and the
// keyboard do to the windows.
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>

#include "ProgramIdentity.h"

#include "commonlib/util/CommonUtils.h"
#include "tests/gtk/ScreenTest.h"
#include "tests/gtk/WindowProperties.h"
#include "tests/support/RunProcess.h"
#include "ui/gtk/ControlLayout.h"

namespace ui {
namespace {

class MainWindowTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Show(window, "InstallPackages.xml");
    }

    // Opens the skin in the window, records its notifications and shows it centred.
    void Show(CWindow& shown, const char* skinFile) {
        Open(shown, skinFile);
        Record(shown);
        shown.CenterWindow();
        shown.ShowWindow(true);
    }

    // The proxy login box shown and settled; its entries, user then password.
    std::vector<GtkEntry*> ShowLoginBox(CWindow& box) {
        Show(box, "ProxyLogin.xml");
        Settle();
        return EditEntries(Backend(), box);
    }

    CWindow window{Backend()};
};

TEST_F(MainWindowTest, StartPageShowsTheSkinCentredOnTheScreen) {
    EXPECT_EQ(window.GetWindowRect(), (UiRect{370, 183, 910, 617}));
    const Picture screen = Screenshot("start_page");
    ASSERT_TRUE(screen.Loaded());
    const UiRect& at = window.GetWindowRect();
    // The background art below the top bar, the top bar's pictures, the install button and
    // the ticked agreement box.
    ExpectShows(screen, UiRect{at.left, at.top}, "bg1.png", UiRect{0, 40, 540, 313});
    ExpectShows(screen, ScreenRect(window, u"btn_close"), "btn_close000.png");
    ExpectShows(screen, ScreenRect(window, u"btn_min"), "btn_min000.png");
    ExpectShows(screen, UiRect{at.left + 10, at.top + 5}, "logo.png");
    ExpectShows(screen, ScreenRect(window, u"btn_install"), "install_btn_nor.png");
    ExpectShows(screen, ScreenRect(window, u"opt_agree"), "btn_agreement_002.png");
    // The chevron of the panel button: grey strokes at the left of its caption.
    UiRect chevron = ScreenRect(window, u"btn_free");
    chevron.right = chevron.left + 15;
    EXPECT_GT(CountNear(screen, chevron, Rgb{0x8c, 0x94, 0xa1}, 40), 5);
    // The captions in their colours (#666666 and #1a6fc5), in the CJK font.
    UiRect agree = ScreenRect(window, u"opt_agree");
    agree.left += 16;
    EXPECT_GT(CountNear(screen, agree, Rgb{0x66, 0x66, 0x66}, 40), 30);
    EXPECT_GT(CountNear(screen, ScreenRect(window, u"btn_agreement"), Rgb{0x1a, 0x6f, 0xc5}, 40),
              30);
    UiRect freeText = ScreenRect(window, u"btn_free");
    freeText.left += 16;
    EXPECT_GT(CountNear(screen, freeText, Rgb{0x66, 0x66, 0x66}, 40), 30);
    // Outside the window: the bare screen.
    EXPECT_TRUE(Near(screen.Pixel(at.left - 3, at.top + 100), Rgb{0, 0, 0}));
}

// What taskbars and Alt-Tab go by: the WM class the package's .desktop entry names as its
// StartupWMClass, and the icon, here from the program's own bundle (no theme holds it).
TEST_F(MainWindowTest, TheWindowIsTheDesktopEntrysAndCarriesItsIcon) {
    Settle();
    GtkWindow* shown = Backend().GetGtkWindow(window);
    WindowClass wmClass;
    ASSERT_TRUE(ReadWindowClass(shown, wmClass));
    EXPECT_EQ(kx::program::kDesktopId, wmClass.name);
    EXPECT_EQ(kx::program::kDesktopId, wmClass.type);
    EXPECT_STREQ(kx::program::kDesktopId, gtk_window_get_default_icon_name());
    const std::vector<int> sizes = WindowIconSizes(shown);
    EXPECT_EQ(0, std::count(sizes.begin(), sizes.end(), 0)) << "a picture is not square";
    EXPECT_NE(sizes.end(), std::find(sizes.begin(), sizes.end(), 48)) << sizes.size() << " sizes";
}

TEST_F(MainWindowTest, InstallButtonShowsHoverAndPushAndClicksOnRelease) {
    struct Step {
        std::function<void()> act;
        const char* picture;
        size_t notifications;
    };
    const Step steps[] = {
        {[&] { PointerTo(window, u"btn_install"); }, "install_btn_hover.png", 0},
        {[&] { PressButton(); }, "install_btn_push.png", 0},
        {[&] { ReleaseButton(); }, "install_btn_hover.png", 1},
        {[&] { PointerTo(window, u"btn_agreement"); }, "install_btn_nor.png", 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.picture);
        step.act();
        const std::string picture = step.picture;
        const Picture screen = Screenshot(picture.substr(0, picture.find('.')));
        ExpectShows(screen, ScreenRect(window, u"btn_install"), step.picture);
        EXPECT_EQ(seen.size(), step.notifications);
    }
    EXPECT_EQ(seen, std::vector<std::string>{"click:btn_install"});
}

TEST_F(MainWindowTest, ReleasingAwayFromTheButtonIsNoClick) {
    PointerTo(window, u"btn_install");
    PressButton();
    Settle();
    PointerTo(window, u"btn_agreement");
    ReleaseButton();
    Settle();
    EXPECT_TRUE(seen.empty());
}

TEST_F(MainWindowTest, OptionTogglesBeforeItsClickIsSent) {
    bool selectedAtClick = true;
    window.SetNotifyHandler([&](const Notification& notification) {
        seen.push_back(WideToUtf8(notification.type + u":" + notification.sender->GetName()));
        selectedAtClick = notification.sender->IsSelected();
    });
    PointerTo(window, u"opt_agree");
    PressButton();
    ReleaseButton();
    const Picture screen = Screenshot("agreement_unticked");
    EXPECT_EQ(seen, std::vector<std::string>{"click:opt_agree"});
    EXPECT_FALSE(selectedAtClick);
    ExpectShows(screen, ScreenRect(window, u"opt_agree"), "btn_agreement_000.png");
}

TEST_F(MainWindowTest, FolderEntryLiesOnTheEditAndTurnsChangesIntoTextChanged) {
    GtkEntry* entry = EditEntry(Backend(), window);
    ASSERT_NE(entry, nullptr);
    Settle();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(entry)));  // the custom panel is closed

    window.FindControl(u"about_free")->SetVisible(true);
    UiRect grown = window.GetWindowRect();
    grown.bottom += 86;
    window.MoveWindow(grown);
    Settle();
    ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(entry)));
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(entry), &allocation);
    const UiRect edit = ScreenRect(window, u"edit_input");
    const UiRect& at = window.GetWindowRect();
    // Inside the drawn frame of the edit, one pixel in on every side.
    EXPECT_EQ(allocation.x, edit.left - at.left + 1);
    EXPECT_EQ(allocation.y, edit.top - at.top + 1);
    EXPECT_EQ(allocation.width, edit.Width() - 2);
    EXPECT_EQ(allocation.height, edit.Height() - 2);

    // What the person puts into the entry (typing, pasting, an input method) ends as a
    // change of its buffer.
    gtk_entry_set_text(entry, "D:\\Games\\游戏");
    EXPECT_EQ(window.FindControl(u"edit_input")->GetText(), u"D:\\Games\\游戏");
    EXPECT_EQ(seen, std::vector<std::string>{"textchanged:edit_input"});
    Screenshot("folder_typed");

    // Text the code puts in is shown, without a notification.
    window.FindControl(u"edit_input")->SetText(u"C:\\Norvo");
    EXPECT_STREQ(gtk_entry_get_text(entry), "C:\\Norvo");
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(MainWindowTest, TheProxyLoginBoxShowsThePasswordAsDotsAndKeepsWhatIsTyped) {
    CWindow box(Backend());
    const std::vector<GtkEntry*> entries = ShowLoginBox(box);
    ASSERT_EQ(entries.size(), 2u);
    GtkEntry* user = entries[0];
    GtkEntry* password = entries[1];
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(user)));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(password)));
    EXPECT_TRUE(gtk_entry_get_visibility(user));
    EXPECT_FALSE(gtk_entry_get_visibility(password));
    EXPECT_EQ(gtk_entry_get_input_purpose(password), GTK_INPUT_PURPOSE_PASSWORD);

    gtk_entry_set_text(user, "kx");
    gtk_entry_set_text(password, "pa55");
    EXPECT_EQ(box.FindControl(u"edit_user")->GetText(), u"kx");
    EXPECT_EQ(box.FindControl(u"edit_password")->GetText(), u"pa55");
    Screenshot("proxy_login");
    // Return in a field is the field's "return", which the box takes for its OK.
    seen.clear();
    PressKey(GTK_WIDGET(password), GDK_KEY_Return);
    EXPECT_EQ(seen, std::vector<std::string>{"return:edit_password"});
    // Once the login is taken, the box's controls and entries let go of it.
    for (const char16_t* name : {u"edit_user", u"edit_password"}) {
        box.FindControl(name)->WipeText();
        EXPECT_EQ(box.FindControl(name)->GetText(), u"");
    }
    Settle();
    EXPECT_STREQ(gtk_entry_get_text(user), "");
    EXPECT_STREQ(gtk_entry_get_text(password), "");
}

TEST_F(MainWindowTest, TabGoesThroughTheLoginBoxAsItIsDrawnAndRound) {
    CWindow box(Backend());
    const std::vector<GtkEntry*> entries = ShowLoginBox(box);
    ASSERT_EQ(entries.size(), 2u);
    GtkWindow* gtkWindow = Backend().GetGtkWindow(box);
    // Where the keyboard is: a field, or the drawn control that space then clicks.
    const auto keyboardOn = [&]() -> std::string {
        GtkWidget* focus = gtk_window_get_focus(gtkWindow);
        if (focus == GTK_WIDGET(entries[0]))
            return "edit_user";
        if (focus == GTK_WIDGET(entries[1]))
            return "edit_password";
        if (focus == nullptr)
            return "nothing";
        seen.clear();
        PressKey(focus, GDK_KEY_space);
        return seen.size() == 1 ? seen[0] : "space clicked " + std::to_string(seen.size());
    };
    struct Step {
        guint key;
        const char* to;
    };
    const Step steps[] = {
        {GDK_KEY_Tab, "edit_password"},
        {GDK_KEY_Tab, "click:btn_ok"},
        {GDK_KEY_Tab, "click:btn_cancel"},
        {GDK_KEY_Tab, "click:btn_close"},
        {GDK_KEY_Tab, "edit_user"},
        {GDK_KEY_ISO_Left_Tab, "click:btn_close"},
        {GDK_KEY_ISO_Left_Tab, "click:btn_cancel"},
    };
    gtk_widget_grab_focus(GTK_WIDGET(entries[0]));
    for (size_t i = 0; i < std::size(steps); ++i) {
        PressKey(gtk_window_get_focus(gtkWindow), steps[i].key);
        EXPECT_EQ(keyboardOn(), steps[i].to) << "step " << i;
    }
}

TEST_F(MainWindowTest, ProgressBarFillsToItsWidthWithTheBubbleAbove) {
    ASSERT_TRUE(window.FindControl(u"tb_main")->SelectItem(1));
    UiRect shrunk = window.GetWindowRect();
    shrunk.bottom -= 120;  // as the installer does for the progress page
    window.MoveWindow(shrunk);
    const int height = shrunk.Height();
    CControl* bar = window.FindControl(u"pro_InstallProgress");
    CControl* bubble = window.FindControl(u"lb_tip1");
    for (int width : {0, 200, 539}) {
        SCOPED_TRACE(width);
        const std::string dest = std::to_string(width);
        ASSERT_TRUE(bar->SetBkImage(u" file='progress_fore.png' source='0,10,470,16'  dest='0,0," +
                                    Utf8ToWide(dest) + u",6' "));
        bar->SetValue(width);
        bubble->SetVisible(width > 14);
        bubble->SetPos(UiRect{width - 14, height - 34, width + 14, height - 11});
        bubble->SetText(u"37%");
        const Picture screen = Screenshot("progress_" + dest);
        const UiRect barRect = ScreenRect(window, u"pro_InstallProgress");
        ASSERT_EQ(barRect.Height(), 6);
        const int y = barRect.top + 3;
        const Rgb white{255, 255, 255};
        for (int x = 0; x < barRect.Width(); x += 7) {
            EXPECT_EQ(Near(screen.Pixel(barRect.left + x, y), white), x >= width) << "x " << x;
        }
        if (width > 14) {
            // The bubble's left side (its text is in the middle) over the end of the bar.
            ExpectShows(screen, ScreenRect(window, u"lb_tip1"), "progress.png",
                        UiRect{0, 0, 4, 23});
        }
    }
}

TEST_F(MainWindowTest, MessageBoxIsModalOverTheMainWindowAndReturnsItsButton) {
    CWindow box(Backend());
    Open(box, "MessageBox.xml");
    std::vector<std::string> boxSeen;
    box.SetNotifyHandler([&](const Notification& notification) {
        const std::u16string& name = notification.sender->GetName();
        boxSeen.push_back(WideToUtf8(name));
        box.Close(name == u"btn_ok" ? 1 : 2);
    });
    box.FindControl(u"lb_text")->SetText(u"连接超时，请检查网络是否正常");
    box.FindControl(u"lb_code")->SetText(u"code:7 type:5");
    box.CenterWindow();
    box.ShowWindow(true);
    const Picture screen = Screenshot("message_box");
    const UiRect& at = box.GetWindowRect();
    EXPECT_EQ(at, (UiRect{500, 342, 780, 457}));
    EXPECT_TRUE(Near(screen.Pixel(at.left + 245, at.top + 28), Rgb{0x00, 0x39, 0x6a}));
    ExpectShows(screen, ScreenRect(box, u"btn_ok"), "btn_public_0.png", UiRect{0, 0, 10, 26});
    // The icon keeps its size, centred in its column.
    const UiRect column = ScreenRect(box, u"ctl_tip_icon");
    const Picture icon = BundledPicture("common_tip_icon.png");
    ExpectShows(screen,
                UiRect{column.left + (column.Width() - icon.Width()) / 2,
                       column.top + (column.Height() - icon.Height()) / 2},
                "common_tip_icon.png");
    EXPECT_GT(CountNear(screen, ScreenRect(box, u"lb_text"), Rgb{0, 0, 0}, 60), 40);
    EXPECT_GT(CountNear(screen, ScreenRect(box, u"btn_ok"), Rgb{255, 255, 255}, 30), 10);

    // While the box is up the main window takes no clicks; the box's OK ends the modal run.
    // The clicks happen inside the modal run, as a person's would.
    bool clicked = false;
    auto person = [&] {
        if (clicked)
            return;
        clicked = true;
        PointerTo(window, u"btn_install");
        PressButton();
        ReleaseButton();
        PointerTo(box, u"btn_ok");
        PressButton();
        ReleaseButton();
    };
    g_idle_add(
        +[](gpointer act) -> gboolean {
            (*static_cast<decltype(person)*>(act))();
            return G_SOURCE_REMOVE;
        },
        &person);
    EXPECT_EQ(box.RunModal(), 1);
    EXPECT_TRUE(clicked);
    g_source_remove_by_user_data(&person);
    EXPECT_EQ(boxSeen, std::vector<std::string>{"btn_ok"});
    EXPECT_TRUE(seen.empty());

    // With the box gone the main window answers again.
    PointerTo(window, u"btn_install");
    PressButton();
    ReleaseButton();
    Settle();
    EXPECT_EQ(seen, std::vector<std::string>{"click:btn_install"});
}

}  // namespace
}  // namespace ui
