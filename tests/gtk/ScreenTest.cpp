/*
 * Puts windows on a private Xvfb server and lets tests click, type and compare pixels there. The
 * first SetUp starts the server, GTK and the backend through SharedScreen; later tests in the
 * process reuse them, or get the same skip or failure. PointerTo stores the canvas and position
 * that PressButton and ReleaseButton reuse, so it comes first. Input goes straight into
 * gtk_main_do_event, and Settle then gets the result drawn and over to the server before
 * Screenshot captures it into a Picture.
 */
#include "tests/gtk/ScreenTest.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "app/skin/SkinBundle.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/MessageLoop.h"
#include "tests/gtk/XvfbDisplay.h"
#include "tests/support/RunProcess.h"
#include "ui/gtk/ControlLayout.h"

namespace {

constexpr int kWaitMs = 10000;

// Members are destroyed in reverse order, so the backend goes before the display it draws on. The
// backend stays null when skipReason or failure is set.
struct Screen {
    XvfbDisplay display;
    std::string skipReason;  // set when there is no X server to test on
    std::string failure;     // set when the server or GTK would not start
    std::unique_ptr<ui::CGtkBackend> backend;
};

// The static's initializer runs once per process, on first use, so a failed start is remembered
// and not tried again by the next test.
Screen& SharedScreen() {
    // Destroyed at exit, which stops the server; GTK is never shut down before that.
    static std::unique_ptr<Screen> screen = [] {
        auto made = std::make_unique<Screen>();
        const std::string xvfb = XvfbDisplay::FindXvfb();
        if (xvfb.empty()) {
            made->skipReason = "Xvfb is not installed (scripts/setup installs it)";
            return made;
        }
        if (!made->display.Start(xvfb, ScreenTest::kScreenWidth, ScreenTest::kScreenHeight,
                                 made->failure)) {
            return made;
        }
        // Both variables must be set before StartGtk opens a display. With WAYLAND_DISPLAY left in
        // place GTK could choose the desktop's compositor, and its windows would not appear on the
        // Xvfb screen that is captured.
        setenv("DISPLAY", made->display.Name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        // No accessibility bridge: these tests draw and click (the accessibility test runs
        // the program with it). The bridge keeps start-up strings to the end, which only a
        // slow unwind of every allocation traces to it for the leak check's suppressions.
        setenv("NO_AT_BRIDGE", "1", 1);
        if (!ui::StartGtk()) {
            made->failure = "GTK cannot open " + made->display.Name();
            return made;
        }
        made->backend = std::make_unique<ui::CGtkBackend>(
            ui::ImageFolder::Bundle(ui::SkinBundleFolder()), ui::IconBundleFolder());
        return made;
    }();
    return *screen;
}

}  // namespace

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
    // Each channel is compared on its own and the limit is included: with a tolerance of 6, 100
    // matches 106 but not 107.
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
    return out << "rgb(" << colour.red << "," << colour.green << "," << colour.blue << ")";
}

int Picture::Width() const {
    return gdk_pixbuf_get_width(m_pixbuf.get());
}

int Picture::Height() const {
    return gdk_pixbuf_get_height(m_pixbuf.get());
}

// x and y must lie inside the picture. Rows may be padded, so the row is found by the rowstride
// and not by width times channels: 5 RGB pixels fill 15 bytes, but the next row may start at 16.
Rgb Picture::Pixel(int x, int y) const {
    const guchar* row = gdk_pixbuf_read_pixels(m_pixbuf.get()) +
                        static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(m_pixbuf.get());
    const guchar* pixel = row + static_cast<size_t>(x) * gdk_pixbuf_get_n_channels(m_pixbuf.get());
    return Rgb{pixel[0], pixel[1], pixel[2]};
}

int Picture::Alpha(int x, int y) const {
    // A picture without an alpha channel counts as opaque, so ExpectShows compares all its sampled
    // pixels.
    if (!gdk_pixbuf_get_has_alpha(m_pixbuf.get()))
        return 255;
    const guchar* row = gdk_pixbuf_read_pixels(m_pixbuf.get()) +
                        static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(m_pixbuf.get());
    // A pixbuf with alpha has four channels, with alpha as the last byte.
    return row[static_cast<size_t>(x) * 4 + 3];
}

std::string Program(const char* name) {
    char* path = g_find_program_in_path(name);
    std::string found = path ? path : name;
    // GLib allocated the path, so it is freed here once copied; g_free accepts the null of a
    // program that was not found.
    g_free(path);
    return found;
}

std::string ScreenshotFolder() {
    if (const char* folder = std::getenv("KX_SCREENSHOT_DIR"))
        return folder;
    const char* build = std::getenv("KX_BUILD_DIR");
    return std::string(build ? build : ".") + "/screenshots";
}

Picture BundledPicture(const std::string& file) {
    const std::string path = ui::SkinBundleFolder() + file;
    // A resource that is not there gives a null pixbuf; callers find out through Loaded().
    return Picture(gdk_pixbuf_new_from_resource(path.c_str(), nullptr));
}

void ExpectShows(const Picture& screen, const ui::UiRect& at, const std::string& file,
                 const ui::UiRect& part) {
    SCOPED_TRACE(file);
    const Picture picture = BundledPicture(file);
    ASSERT_TRUE(picture.Loaded());
    // An empty part stands for the whole picture.
    const ui::UiRect area =
        part == ui::UiRect{} ? ui::UiRect{0, 0, picture.Width(), picture.Height()} : part;
    int compared = 0;
    // Samples about six rows and columns: a height of 60 gives a step of 10 and 6 rows, 15 gives a
    // step of 2 and 8 rows. Below 6 the division gives 0, and max keeps the loop moving by 1.
    for (int y = area.top; y < area.bottom; y += std::max(1, area.Height() / 6)) {
        for (int x = area.left; x < area.right; x += std::max(1, area.Width() / 6)) {
            // What lies behind shows through these pixels, so their colour on screen is not the
            // picture's own.
            if (picture.Alpha(x, y) < 255)
                continue;
            ++compared;
            // The offset is counted from the picture's corner even when a part is given: with a
            // part starting at x 10, the first sample is read at at.left + 10.
            EXPECT_TRUE(Near(screen.Pixel(at.left + x, at.top + y), picture.Pixel(x, y)))
                << "at " << x << "," << y << ": " << screen.Pixel(at.left + x, at.top + y)
                << " on screen, " << picture.Pixel(x, y) << " in the picture";
        }
    }
    // Without this, an area whose samples are all transparent would pass with nothing compared.
    EXPECT_GT(compared, 0);
}

int CountNear(const Picture& screen, const ui::UiRect& area, const Rgb& colour, int tolerance) {
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x)
            count += Near(screen.Pixel(x, y), colour, tolerance) ? 1 : 0;
    }
    return count;
}

void ScreenTest::SetUp() {
    Screen& screen = SharedScreen();
    // Skipping or failing fatally in SetUp keeps googletest from running the test body, so the
    // body can rely on Backend().
    if (!screen.skipReason.empty())
        GTEST_SKIP() << screen.skipReason;
    ASSERT_TRUE(screen.failure.empty()) << screen.failure;
}

// A failed ASSERT leaves only this function, not the test that called it; a test that cannot go on
// has to check HasFatalFailure itself.
void ScreenTest::Open(ui::CWindow& window, const char* skinFile) {
    ui::Skin skin;
    std::string error;
    ASSERT_TRUE(ui::LoadBundledSkin(skinFile, skin, error)) << error;
    ASSERT_TRUE(window.Create(std::move(skin), error)) << error;
}

void ScreenTest::Record(ui::CWindow& window) {
    // The handler holds this fixture's address, so the window must not notify after the fixture is
    // gone.
    window.SetNotifyHandler([this](const ui::Notification& notification) {
        // Timer notifications come by the clock, and would make the recorded list differ from run
        // to run.
        if (notification.type != u"timer") {
            seen.push_back(
                WideToUtf8(notification.type) + ":" +
                (notification.sender ? WideToUtf8(notification.sender->GetName()) : std::string()));
        }
    });
}

// Looks only at direct children of the container inside the window, in the container's order. A
// subclass of the type matches too. The widgets still belong to GTK and the result must not
// outlive them.
std::vector<GtkWidget*> LayerChildren(ui::CGtkBackend& backend, const ui::CWindow& window,
                                      GType type) {
    std::vector<GtkWidget*> found;
    GtkWindow* gtkWindow = backend.GetGtkWindow(window);
    if (gtkWindow == nullptr)
        return found;
    GtkWidget* layer = gtk_bin_get_child(GTK_BIN(gtkWindow));
    GList* children = gtk_container_get_children(GTK_CONTAINER(layer));
    for (GList* item = children; item != nullptr; item = item->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type))
            found.push_back(GTK_WIDGET(item->data));
    }
    // Frees the list cells only; the widgets are not owned by the list.
    g_list_free(children);
    return found;
}

GtkWidget* LayerChild(ui::CGtkBackend& backend, const ui::CWindow& window, GType type) {
    const std::vector<GtkWidget*> children = LayerChildren(backend, window, type);
    return children.empty() ? nullptr : children.front();
}

std::vector<GtkEntry*> EditEntries(ui::CGtkBackend& backend, const ui::CWindow& window) {
    std::vector<GtkEntry*> entries;
    for (GtkWidget* entry : LayerChildren(backend, window, GTK_TYPE_ENTRY))
        entries.push_back(GTK_ENTRY(entry));
    return entries;
}

GtkEntry* EditEntry(ui::CGtkBackend& backend, const ui::CWindow& window) {
    GtkWidget* entry = LayerChild(backend, window, GTK_TYPE_ENTRY);
    return entry ? GTK_ENTRY(entry) : nullptr;
}

void ScreenTest::PointerTo(const ui::CWindow& window, std::u16string_view control) {
    const ui::UiRect rect = ScreenRect(window, control);
    ASSERT_GT(rect.Width(), 0) << "not shown";
    const ui::UiRect& origin = window.GetWindowRect();
    m_pointerCanvas = LayerChild(Backend(), window, GTK_TYPE_DRAWING_AREA);
    ASSERT_NE(m_pointerCanvas, nullptr);
    // The middle of the control, turned from screen into window coordinates: a control from 110 to
    // 150 in a window at 100 gives (110 + 150) / 2 - 100 = 30.
    m_pointerX = (rect.left + rect.right) / 2 - origin.left;
    m_pointerY = (rect.top + rect.bottom) / 2 - origin.top;
    // The window gets the motion before a press, as it would from a real mouse.
    SendPointerEvent(GDK_MOTION_NOTIFY);
}

void ScreenTest::PressButton() {
    SendPointerEvent(GDK_BUTTON_PRESS);
}

void ScreenTest::ReleaseButton() {
    SendPointerEvent(GDK_BUTTON_RELEASE);
}

void ScreenTest::SendPointerEvent(GdkEventType type) {
    ASSERT_NE(m_pointerCanvas, nullptr) << "move the pointer first";
    GdkWindow* target = gtk_widget_get_window(m_pointerCanvas);
    ASSERT_NE(target, nullptr);
    GdkEvent* event = gdk_event_new(type);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
    // GTK works out grabs by the event's device, so a made-up event has to name the seat's
    // pointer.
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    int rootX = 0;
    int rootY = 0;
    gdk_window_get_root_coords(target, m_pointerX, m_pointerY, &rootX, &rootY);
    if (type == GDK_MOTION_NOTIFY) {
        // gdk_event_free drops a reference on the window, so the event needs one of its own.
        event->motion.window = GDK_WINDOW(g_object_ref(target));
        event->motion.time = GDK_CURRENT_TIME;
        event->motion.x = m_pointerX;
        event->motion.y = m_pointerY;
        event->motion.x_root = rootX;
        event->motion.y_root = rootY;
    } else {
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.time = GDK_CURRENT_TIME;
        event->button.button = GDK_BUTTON_PRIMARY;
        event->button.x = m_pointerX;
        event->button.y = m_pointerY;
        event->button.x_root = rootX;
        event->button.y_root = rootY;
    }
    // Handlers run inside this call. If one runs a nested message loop, the call returns only when
    // that loop ends.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void ScreenTest::PressKey(GtkWidget* widget, guint keyval) {
    gtk_widget_grab_focus(widget);
    // Key events go to the toplevel's window, and GTK passes them on to the focused widget.
    GdkWindow* target = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
    ASSERT_NE(target, nullptr);
    GdkDisplay* display = gdk_window_get_display(target);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // GTK's key bindings are matched through the hardware keycode as well as the keyval, so a key
    // that the server's keymap lacks cannot be sent.
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval,
                                                  &keys, &count) &&
                count > 0);
    const guint16 keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        event->key.window = GDK_WINDOW(g_object_ref(target));
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// Lays the controls out afresh for the window's present size instead of asking GTK, then adds the
// window's origin: a control at 10,20 in a window at 100,50 is at 110,70.
ui::UiRect ScreenRect(const ui::CWindow& window, std::u16string_view name) {
    const ui::CControl* control = window.FindControl(name);
    const ui::UiRect& origin = window.GetWindowRect();
    const std::vector<ui::PlacedControl> placed =
        ui::LayoutControls(*window.GetRoot(), ui::UiSize{origin.Width(), origin.Height()});
    const ui::PlacedControl* found = ui::FindPlaced(placed, control);
    if (found == nullptr)
        return ui::UiRect{};
    return ui::UiRect{origin.left + found->rect.left, origin.top + found->rect.top,
                      origin.left + found->rect.right, origin.top + found->rect.bottom};
}

void ScreenTest::Settle() {
    GdkDisplay* display = gdk_display_get_default();
    // Everything asked of the server is done before the windows are drawn again.
    gdk_display_sync(display);
    bool drawn = false;
    std::vector<std::pair<GtkWidget*, gulong>> watches;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* toplevel = static_cast<GtkWidget*>(item->data);
        // An unmapped window gets no draw signal, so waiting for one would run into the time
        // limit.
        if (!gtk_widget_get_mapped(toplevel))
            continue;
        gtk_widget_queue_draw(toplevel);
        // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
        auto onDrawn = +[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return FALSE;
        };
        // Connected after the default handler, so the flag is set once the window's own drawing
        // has run.
        watches.emplace_back(toplevel,
                             g_signal_connect_after(toplevel, "draw", G_CALLBACK(onDrawn), &drawn));
    }
    g_list_free(toplevels);
    if (!watches.empty()) {
        // The first window drawn ends the wait; the pump below handles what is still pending for
        // the others.
        EXPECT_TRUE(platform::RunMessageLoopUntil([&] { return drawn; }, kWaitMs))
            << "no window was drawn";
    }
    // The handlers point at the local flag, so they must be gone before this function returns.
    for (auto& [widget, handler] : watches)
        g_signal_handler_disconnect(widget, handler);
    platform::PumpPendingMessages();
    // The screenshot is taken by another X client, so the server has to have processed the drawing
    // first.
    gdk_display_sync(display);
}

Picture ScreenTest::Screenshot(const std::string& name) {
    Settle();
    const std::string folder = ScreenshotFolder();
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name + ".png";
    // Runs import as a separate process on the server named by DISPLAY. A second screenshot of the
    // same name replaces the first.
    const ProcessOutput shot = RunAndCapture({Program("import"), "-window", "root", path});
    EXPECT_EQ(shot.exitCode, 0) << shot.err;
    Picture picture(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
    EXPECT_TRUE(picture.Loaded()) << path;
    return picture;
}

ui::CGtkBackend& ScreenTest::Backend() {
    // Valid only once SetUp has passed; after a skip or failure there is no backend to refer to.
    return *SharedScreen().backend;
}
