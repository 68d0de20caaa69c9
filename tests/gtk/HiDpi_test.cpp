// The installer on a screen of scale 2 (GDK_SCALE=2): the built program on an Xvfb of its
// own draws the skin's @2x pictures, pixel for pixel, where the 1 x ones go at 1 x; a 1 x
// picture stretched to the same place would not match them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/skin/SkinBundle.h"
#include "tests/gtk/ScreenTest.h"
#include "tests/gtk/XvfbDisplay.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "ui/gtk/ControlLayout.h"

namespace {

constexpr int kScale = 2;
constexpr int kScreenWidth = 1400;
constexpr int kScreenHeight = 1000;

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

TEST(HiDpiTest, AtScaleTwoTheWindowDrawsTheTwiceAsLargePictures) {
    const std::string xvfb = XvfbDisplay::FindXvfb();
    if (xvfb.empty())
        GTEST_SKIP() << "Xvfb is not installed";
    TempDir dir;
    const std::string root = dir.path();
    for (const char* sub : {"c", "run", "home", "Installer"})
        std::filesystem::create_directories(root + "/" + sub);
    const std::string exe = root + "/Installer/mini_downloader";
    std::filesystem::copy_file(BuiltProgram("app/mini_downloader"), exe);
    XvfbDisplay display;
    std::string error;
    ASSERT_TRUE(display.Start(xvfb, kScreenWidth, kScreenHeight, error)) << error;
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    BackgroundProcess installer(
        {"/usr/bin/env",
         std::string("ASAN_OPTIONS=") + (asanOptions ? asanOptions : "") +
             ":fast_unwind_on_malloc=0",
         exe},
        {"DISPLAY=" + display.Name(), "GDK_SCALE=2", "NO_AT_BRIDGE=1", "KX_DRIVES=C=" + root + "/c",
         "HOME=" + root + "/home", "XDG_RUNTIME_DIR=" + root + "/run"});
    ASSERT_TRUE(installer.started());

    // Where the install button is: the skin's layout, the window centred on the screen of
    // kScreenWidth / kScale by kScreenHeight / kScale of the skin's pixels.
    ui::Skin skin;
    ASSERT_TRUE(ui::LoadBundledSkin("InstallPackages.xml", skin, error)) << error;
    const std::vector<ui::PlacedControl> placed = ui::LayoutControls(*skin.root, skin.size);
    const ui::PlacedControl* button =
        ui::FindPlaced(placed, skin.root->FindControl(u"btn_install"));
    ASSERT_NE(nullptr, button);
    const int left = (kScreenWidth / kScale - skin.size.cx) / 2 + button->rect.left;
    const int top = (kScreenHeight / kScale - skin.size.cy) / 2 + button->rect.top;

    const Picture twice = BundledPicture("install_btn_nor@2x.png");
    const Picture single = BundledPicture("install_btn_nor.png");
    ASSERT_TRUE(twice.Loaded() && single.Loaded());
    ASSERT_EQ(kScale * single.Width(), twice.Width());
    GdkPixbuf* original = gdk_pixbuf_new_from_resource(
        (ui::SkinBundleFolder() + "install_btn_nor.png").c_str(), nullptr);
    ASSERT_NE(nullptr, original);
    const Picture stretched(
        gdk_pixbuf_scale_simple(original, twice.Width(), twice.Height(), GDK_INTERP_BILINEAR));
    g_object_unref(original);

    // The window shows when GTK has started: until then the screen is bare.
    const std::string shot = ScreenshotFolder() + "/start_page_scale2.png";
    std::filesystem::create_directories(ScreenshotFolder());
    double drawn = 1.0;
    for (int attempt = 0; attempt < 150 && drawn > 0.02; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const ProcessOutput taken =
            RunAndCapture({Program("import"), "-display", display.Name(), "-window", "root", shot});
        ASSERT_EQ(0, taken.exitCode) << taken.err;
        const Picture screen(gdk_pixbuf_new_from_file(shot.c_str(), nullptr));
        ASSERT_TRUE(screen.Loaded());
        drawn = Mismatch(screen, kScale * left, kScale * top, twice);
        if (drawn <= 0.02) {
            EXPECT_GT(Mismatch(screen, kScale * left, kScale * top, stretched), 4 * drawn + 0.02);
        }
    }
    EXPECT_LE(drawn, 0.02) << "the @2x install button is not where the skin puts it: " << shot;
    installer.Signal(SIGTERM);
    installer.Wait(10000);
}

}  // namespace
