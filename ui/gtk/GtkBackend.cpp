/*
 * Keeps one CNativeWindow for each created CWindow, found by the window's address, and passes the
 * backend calls on to it. Creating a window starts GTK on first use and fails when there is no
 * display; the calls that show, move, redraw, minimise or title a window do nothing when it has no
 * native one. A second list keeps the shown windows in order, and its last entry becomes the owner
 * of the next window shown, so a destroyed window has to leave both containers.
 */
#include "ui/gtk/GtkBackend.h"

#include <gtk/gtk.h>
#include <cassert>

#include <algorithm>

#include "ProgramIdentity.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "ui/gtk/FolderChooser.h"
#include "ui/gtk/NativeWindow.h"

namespace ui {

namespace {

bool InitialiseGtk() {
    // Before GTK starts: the name is read as the display opens (the Wayland app id, the X
    // WM class's instance part).
    g_set_prgname(kx::program::kDesktopId);
    if (!gtk_init_check(nullptr, nullptr)) {
        LOG(LOG_WARN, u"no display for windows (DISPLAY / WAYLAND_DISPLAY)");
        return false;
    }
    // GTK would capitalise the class part; desktops match it against StartupWMClass.
    gdk_set_program_class(kx::program::kDesktopId);
    gtk_window_set_default_icon_name(kx::program::kDesktopId);
    return true;
}

}  // namespace

bool StartGtk() {
    assert(IsOnMainThread());
    // The static runs the initialisation once, so a failed start is remembered too and not tried
    // again.
    static const bool started = InitialiseGtk();
    return started;
}

CGtkBackend::CGtkBackend(ImageFolder images, const std::string& iconResources)
    : m_images(std::move(images)) {
    assert(IsOnMainThread());
    // The default icon theme belongs to a display, so GTK has to be running before the path is
    // added.
    if (!iconResources.empty() && StartGtk())
        gtk_icon_theme_add_resource_path(gtk_icon_theme_get_default(), iconResources.c_str());
}

CGtkBackend::~CGtkBackend() = default;

bool CGtkBackend::CreateNativeWindow(CWindow& window) {
    assert(IsOnMainThread());
    if (!StartGtk())
        return false;
    m_windows[&window] = std::make_unique<CNativeWindow>(window, m_images);
    return true;
}

void CGtkBackend::DestroyNativeWindow(CWindow& window) {
    assert(IsOnMainThread());
    // A window left in this list would be picked as the owner of the next one shown.
    std::erase(m_shown, &window);
    m_windows.erase(&window);
}

void CGtkBackend::ShowNativeWindow(CWindow& window, bool show) {
    assert(IsOnMainThread());
    CNativeWindow* native = Find(window);
    if (native == nullptr)
        return;
    // Taken out before the last entry is read, so a window shown again cannot become its own
    // owner. With A and B shown, showing C makes it modal for B; had B been hidden first, the
    // owner would be A.
    std::erase(m_shown, &window);
    if (show && !m_shown.empty()) {
        if (CNativeWindow* owner = Find(*m_shown.back()))
            native->MakeModalFor(*owner);
    }
    if (show)
        m_shown.push_back(&window);
    native->Show(show);
}

void CGtkBackend::MoveNativeWindow(CWindow& window, const UiRect& rect) {
    assert(IsOnMainThread());
    if (CNativeWindow* native = Find(window))
        native->Move(rect);
}

void CGtkBackend::Invalidate(CWindow& window, CControl&) {
    assert(IsOnMainThread());
    if (CNativeWindow* native = Find(window))
        native->Refresh();
}

void CGtkBackend::MinimizeNativeWindow(CWindow& window) {
    assert(IsOnMainThread());
    if (CNativeWindow* native = Find(window))
        native->Minimize();
}

UiRect CGtkBackend::GetWorkArea() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // Some displays name no primary monitor, Wayland ones among them; the first monitor stands in
    // then.
    if (monitor == nullptr && display != nullptr)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr)
        return UiRect{};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // GDK gives a position and a size, UiRect holds edges: x 100 and width 1920 make right 2020.
    return UiRect{area.x, area.y, area.x + area.width, area.y + area.height};
}

bool CGtkBackend::BrowseForFolder(CWindow& owner, std::u16string& folder) {
    assert(IsOnMainThread());
    CNativeWindow* native = Find(owner);
    return ChooseFolder(native ? native->GetGtkWindow() : nullptr, folder);
}

void CGtkBackend::SetNativeTitle(CWindow& window, std::u16string_view title) {
    assert(IsOnMainThread());
    if (CNativeWindow* native = Find(window))
        native->SetTitle(WideToUtf8(title).c_str());
}

_GtkWindow* CGtkBackend::GetGtkWindow(const CWindow& window) const {
    CNativeWindow* native = Find(window);
    return native ? native->GetGtkWindow() : nullptr;
}

CNativeWindow* CGtkBackend::Find(const CWindow& window) const {
    auto found = m_windows.find(&window);
    return found == m_windows.end() ? nullptr : found->second.get();
}

}  // namespace ui
