/*
 * Keeps one CNativeWindow per CWindow, keyed by address, and hands window calls on to it; a window
 * without an entry is passed over. Beside that map runs a list of the windows on screen in the
 * order they were shown, from which a newly shown window gets its owner. CreateNativeWindow has to
 * come first, since it initialises GTK and fills the map.
 */
#include "ui/gtk/GtkBackend.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "ui/gtk/FolderChooser.h"
#include "ui/gtk/NativeWindow.h"

namespace ui {

bool StartGtk() {
    static const bool started = gtk_init_check(nullptr, nullptr);
    if (!started)
        LOG(LOG_WARN, u"no display for windows (DISPLAY / WAYLAND_DISPLAY)");
    return started;
}

CGtkBackend::CGtkBackend(ImageFolder images) : m_images(std::move(images)) {}

CGtkBackend::~CGtkBackend() = default;

bool CGtkBackend::CreateNativeWindow(CWindow& window) {
    if (!StartGtk())
        return false;
    // A second call for the same window builds the new native window first, then the assignment
    // destroys the old one.
    m_windows[&window] = std::make_unique<CNativeWindow>(window, m_images);
    return true;
}

void CGtkBackend::DestroyNativeWindow(CWindow& window) {
    // A stale last entry would make the owner lookup in ShowNativeWindow fail, and the next box
    // would get no owner.
    std::erase(m_shown, &window);
    m_windows.erase(&window);
}

void CGtkBackend::ShowNativeWindow(CWindow& window, bool show) {
    CNativeWindow* native = Find(window);
    if (native == nullptr)
        return;
    // Removed on show as well, so a window shown again is neither listed twice nor taken as its
    // own owner.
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
    if (CNativeWindow* native = Find(window))
        native->Move(rect);
}

void CGtkBackend::Invalidate(CWindow& window, CControl&) {
    if (CNativeWindow* native = Find(window))
        native->Refresh();
}

void CGtkBackend::MinimizeNativeWindow(CWindow& window) {
    if (CNativeWindow* native = Find(window))
        native->Minimize();
}

UiRect CGtkBackend::GetWorkArea() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // GDK may know no primary monitor, so the first one stands in.
    if (monitor == nullptr && display != nullptr)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr)
        return UiRect{};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // UiRect holds edges, not sizes: y 27 with height 1053 gives bottom 1080.
    return UiRect{area.x, area.y, area.x + area.width, area.y + area.height};
}

bool CGtkBackend::BrowseForFolder(CWindow& owner, std::u16string& folder) {
    CNativeWindow* native = Find(owner);
    return ChooseFolder(native ? native->GetGtkWindow() : nullptr, folder);
}

void CGtkBackend::SetNativeTitle(CWindow& window, std::u16string_view title) {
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
