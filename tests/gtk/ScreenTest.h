// What the window tests share: one Xvfb and GTK per test process, the GTK backend over the
// bundled skins, pointer events and screenshots of the whole
// screen (ImageMagick's import), kept in KX_SCREENSHOT_DIR (default <build>/screenshots) for
// a person to look at.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/Window.h"
#include "ui/gtk/GtkBackend.h"

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// Channels within a few steps: the server's 24-bit colour and the picture's rounding.
bool Near(const Rgb& a, const Rgb& b, int tolerance = 6);
std::ostream& operator<<(std::ostream& out, const Rgb& colour);

class Picture {
public:
    Picture() = default;
    explicit Picture(GdkPixbuf* pixbuf) : m_pixbuf(pixbuf, &g_object_unref) {}
    bool Loaded() const { return m_pixbuf != nullptr; }
    int Width() const;
    int Height() const;
    Rgb Pixel(int x, int y) const;
    int Alpha(int x, int y) const;

private:
    std::shared_ptr<GdkPixbuf> m_pixbuf;
};

// Where a shown control of the window is on the screen; empty when it is not shown.
ui::UiRect ScreenRect(const ui::CWindow& window, std::u16string_view control);

// A program from PATH, the name itself when it is not found there.
std::string Program(const char* name);
// Where screenshots go: KX_SCREENSHOT_DIR, by default <build>/screenshots.
std::string ScreenshotFolder();

// A picture of the skin bundle, as the program carries it.
Picture BundledPicture(const std::string& file);

// The picture is on screen at `at` (natural size): a grid of its opaque pixels matches.
void ExpectShows(const Picture& screen, const ui::UiRect& at, const std::string& file,
                 const ui::UiRect& part = ui::UiRect{});
// Pixels of the area near the colour: how much text is drawn there.
int CountNear(const Picture& screen, const ui::UiRect& area, const Rgb& colour, int tolerance);

class ScreenTest : public ::testing::Test {
public:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 800;

protected:
    void SetUp() override;

    // Creates the window from the bundled skin file; fails the test on error.
    void Open(ui::CWindow& window, const char* skinFile);
    // Records every notification of the window as "type:sender".
    void Record(ui::CWindow& window);

    // The person's pointer: GDK events handed to the window's drawing area as the X server's
    // would be (moving onto the middle of a control, pressing and releasing the left button
    // where the pointer is). Grabs apply, so a modal box keeps them from its owner.
    void PointerTo(const ui::CWindow& window, std::u16string_view control);
    void PressButton();
    void ReleaseButton();
    // The person's keyboard: the focus on the widget, then a press and release of the key,
    // handed to its window as the X server's would be.
    void PressKey(GtkWidget* widget, guint keyval);
    // Lets GTK take the input that has arrived, draw, and the server show the result.
    void Settle();
    // The whole screen, also written as <name>.png into the screenshot folder.
    Picture Screenshot(const std::string& name);

    ui::CGtkBackend& Backend();

    std::vector<std::string> seen;

private:
    void SendPointerEvent(GdkEventType type);

    GtkWidget* m_pointerCanvas = nullptr;
    int m_pointerX = 0;
    int m_pointerY = 0;
};

// The entry the backend lays over an edit of the window; null when it has none.
GtkEntry* EditEntry(ui::CGtkBackend& backend, const ui::CWindow& window);
// The entries over all edits of the window, in the skin's order.
std::vector<GtkEntry*> EditEntries(ui::CGtkBackend& backend, const ui::CWindow& window);
