// The installer on a screen of scale 2 (GDK_SCALE=2): the built program on an Xvfb of its
// own draws the skin's @2x pictures, pixel for pixel, where the 1 x ones go at 1 x; a 1 x
// picture stretched to the same place would not match them. On the start page, and on the
// progress page reached and paused from the keyboard of another client.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "BuildSettings.h"
#include "app/skin/SkinBundle.h"
#include "commonlib/util/CommonUtils.h"
#include "tests/gtk/BuiltInstaller.h"
#include "tests/gtk/ScreenTest.h"
#include "tests/gtk/XvfbDisplay.h"
#include "tests/support/RunProcess.h"
#include "tests/support/SlowPackage.h"
#include "ui/gtk/ControlLayout.h"

namespace {

constexpr int kScale = 2;
constexpr int kScreenWidth = 1400;
constexpr int kScreenHeight = 1000;
// What the window loses for its progress page: the agreement row (a game id is built in)
// and the Install row.
constexpr int kProgressPageLoss = 36 + 84;

// Pixels of the picture's opaque part that differ from the screen at `at` by more than a
// rounding: the share of them, 0 to 1.
double Mismatch(const Picture& screen, int atX, int atY, const Picture& picture) {
    int compared = 0;
    int differing = 0;
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width(); ++x) {
            if (picture.Alpha(x, y) < 255)
                continue;
            ++compared;
            differing += Near(screen.Pixel(atX + x, atY + y), picture.Pixel(x, y), 24) ? 0 : 1;
        }
    }
    return compared == 0 ? 1.0 : static_cast<double>(differing) / compared;
}

// Where a control of the main window is on the screen, in the skin's pixels: the window
// centred at its start page's size on the screen of kScreenWidth / kScale by
// kScreenHeight / kScale, and keeping its place when it loses heightLoss at the bottom. The
// progress page (page 1) shows its pause button.
ui::UiRect PlaceOf(const std::u16string& name, int page, int heightLoss) {
    ui::Skin skin;
    std::string error;
    EXPECT_TRUE(ui::LoadBundledSkin("InstallPackages.xml", skin, error)) << error;
    skin.root->FindControl(u"tb_main")->SelectItem(page);
    skin.root->FindControl(u"btn_pause")->SetVisible(page == 1);
    const std::vector<ui::PlacedControl> placed =
        ui::LayoutControls(*skin.root, ui::UiSize{skin.size.cx, skin.size.cy - heightLoss});
    const ui::PlacedControl* control = ui::FindPlaced(placed, skin.root->FindControl(name));
    EXPECT_NE(nullptr, control) << WideToUtf8(name);
    if (control == nullptr)
        return {};
    const int left = (kScreenWidth / kScale - skin.size.cx) / 2;
    const int top = (kScreenHeight / kScale - skin.size.cy) / 2;
    return ui::UiRect{left + control->rect.left, top + control->rect.top,
                      left + control->rect.right, top + control->rect.bottom};
}

// Takes screenshots until the picture is drawn at `at` (the skin's pixels), for at most
// limitMs; the last one stays as name.png. The share of the picture's pixels that did not
// match in it; the screenshot itself in last.
double WaitForPicture(const XvfbDisplay& display, const std::string& name, const ui::UiRect& at,
                      const Picture& picture, Picture& last, int limitMs = 30000) {
    const std::string shot = ScreenshotFolder() + "/" + name + ".png";
    std::filesystem::create_directories(ScreenshotFolder());
    double mismatch = 1.0;
    for (int waited = 0; waited < limitMs && mismatch > 0.02; waited += 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const ProcessOutput taken =
            RunAndCapture({Program("import"), "-display", display.Name(), "-window", "root", shot});
        EXPECT_EQ(0, taken.exitCode) << taken.err;
        last = Picture(gdk_pixbuf_new_from_file(shot.c_str(), nullptr));
        if (!last.Loaded())
            return 1.0;
        mismatch = Mismatch(last, kScale * at.left, kScale * at.top, picture);
    }
    return mismatch;
}

// The 1 x picture stretched to the size of its @2x twin.
Picture Stretched(const std::string& file, const Picture& twice) {
    GdkPixbuf* original =
        gdk_pixbuf_new_from_resource((ui::SkinBundleFolder() + file).c_str(), nullptr);
    EXPECT_NE(nullptr, original) << file;
    if (original == nullptr)
        return {};
    Picture stretched(
        gdk_pixbuf_scale_simple(original, twice.Width(), twice.Height(), GDK_INTERP_BILINEAR));
    g_object_unref(original);
    return stretched;
}

class HiDpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string xvfb = XvfbDisplay::FindXvfb();
        if (xvfb.empty())
            GTEST_SKIP() << "Xvfb is not installed";
        std::string error;
        ASSERT_TRUE(m_machine.Prepare(error)) << error;
        ASSERT_TRUE(m_display.Start(xvfb, kScreenWidth, kScreenHeight, error)) << error;
    }

    std::unique_ptr<BackgroundProcess> StartProgram() {
        auto program = std::make_unique<BackgroundProcess>(
            m_machine.Command(),
            m_machine.Environment(m_display.Name(), {"GDK_SCALE=2", "NO_AT_BRIDGE=1"}));
        EXPECT_TRUE(program->started());
        return program;
    }

    // Another client types the keys into the main window.
    void Type(const std::vector<std::string>& keys) {
        std::vector<std::string> argv{BuiltProgram("tests/gtk/kx_xclient"), "keys",
                                      WideToUtf8(kx::build::Resources::WindowTitleW)};
        argv.insert(argv.end(), keys.begin(), keys.end());
        const ProcessOutput typed = RunAndCapture(argv, {"DISPLAY=" + m_display.Name()}, 20000);
        EXPECT_EQ(0, typed.exitCode) << typed.err;
    }

    BuiltInstaller m_machine;
    XvfbDisplay m_display;
};

TEST_F(HiDpiTest, AtScaleTwoTheWindowDrawsTheTwiceAsLargePictures) {
    const std::unique_ptr<BackgroundProcess> program = StartProgram();
    const ui::UiRect at = PlaceOf(u"btn_install", 0, 0);
    const Picture twice = BundledPicture("install_btn_nor@2x.png");
    const Picture single = BundledPicture("install_btn_nor.png");
    ASSERT_TRUE(twice.Loaded() && single.Loaded());
    ASSERT_EQ(kScale * single.Width(), twice.Width());
    // The window shows when GTK has started: until then the screen is bare.
    Picture screen;
    const double drawn = WaitForPicture(m_display, "start_page_scale2", at, twice, screen);
    EXPECT_LE(drawn, 0.02) << "the @2x install button is not where the skin puts it";
    if (drawn <= 0.02) {
        EXPECT_GT(Mismatch(screen, kScale * at.left, kScale * at.top,
                           Stretched("install_btn_nor.png", twice)),
                  4 * drawn + 0.02);
    }
    program->Signal(SIGTERM);
    program->Wait(10000);
}

// The progress page at scale 2: the pause button and the speed line where the skin puts them,
// and the button reached and pressed from the keyboard (Tab from the Install button, hidden
// now, goes to the first control of the page).
TEST_F(HiDpiTest, AtScaleTwoTheProgressPageDrawsThePauseButtonTwiceAsLarge) {
    // To be paused while it runs.
    ServeInEightSeconds(m_machine.host(), "/nvinstaller.exe", m_machine.package().size());
    const std::unique_ptr<BackgroundProcess> program = StartProgram();
    Picture screen;
    ASSERT_LE(WaitForPicture(m_display, "start_page_keys_scale2", PlaceOf(u"btn_install", 0, 0),
                             BundledPicture("install_btn_nor@2x.png"), screen),
              0.02);
    // The first control has the focus: on through 软件许可协议 and 自定义选项 to 立即安装.
    Type({"Tab", "Tab", "Tab", "Return"});

    const ui::UiRect at = PlaceOf(u"btn_pause", 1, kProgressPageLoss);
    EXPECT_LE(WaitForPicture(m_display, "progress_page_scale2", at,
                             BundledPicture("btn_pause000@2x.png"), screen),
              0.02)
        << "no @2x pause button where the skin puts it";
    // The speed line beside it, in white.
    const ui::UiRect line = PlaceOf(u"lb_speed", 1, kProgressPageLoss);
    EXPECT_GT(CountNear(screen,
                        ui::UiRect{kScale * line.left, kScale * line.top, kScale * line.right,
                                   kScale * line.bottom},
                        Rgb{255, 255, 255}, 60),
              100);

    Type({"Tab", "space"});
    EXPECT_LE(WaitForPicture(m_display, "progress_paused_scale2", at,
                             BundledPicture("btn_resume000@2x.png"), screen),
              0.02)
        << "the pause did not make the button the @2x resume button";
    program->Signal(SIGTERM);
    program->Wait(10000);
}

}  // namespace
