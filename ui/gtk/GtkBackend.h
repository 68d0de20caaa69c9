// Real windows: the GTK 3 backend. The main loop of platform/MessageLoop.h runs GLib's
// default context, which GTK shares, so window events, timers and posted messages are
// served by the same loop (modal runs included). Main thread only; StartGtk() first.
//
// This header keeps GTK out of its includers: code above ui/ never sees a GTK type.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ui/Window.h"
#include "ui/gtk/SkinImages.h"

struct _GtkWindow;

namespace ui {

class CNativeWindow;

// Opens the display and initialises GTK as the program of the desktop id (ProgramIdentity.h):
// the windows' app id (Wayland), WM class (X11) and icon name are the id, which the .desktop
// entry and the icon the package installs carry. False without a usable display (hidden mode
// and headless runs then use CHeadlessBackend). Main thread; later calls return the first
// result.
bool StartGtk();

class CGtkBackend final : public IWindowBackend {
public:
    // The pictures the skins name come from `images`. iconResources, when given, is a resource
    // folder laid out as the hicolor theme (SIZE/apps/NAME.png): the windows' icon is found
    // there when the desktop's theme has none (a program not installed by its package).
    explicit CGtkBackend(ImageFolder images, const std::string& iconResources = {});
    ~CGtkBackend() override;
    CGtkBackend(const CGtkBackend&) = delete;
    CGtkBackend& operator=(const CGtkBackend&) = delete;

    bool CreateNativeWindow(CWindow& window) override;
    void DestroyNativeWindow(CWindow& window) override;
    // A window shown while another of ours is on screen is a box of that one: it stays
    // above it and takes the input until it closes.
    void ShowNativeWindow(CWindow& window, bool show) override;
    void MoveNativeWindow(CWindow& window, const UiRect& rect) override;
    void Invalidate(CWindow& window, CControl& control) override;
    void MinimizeNativeWindow(CWindow& window) override;
    UiRect GetWorkArea() const override;
    bool BrowseForFolder(CWindow& owner, std::u16string& folder) override;

    // The class name until set.
    void SetNativeTitle(CWindow& window, std::u16string_view title) override;
    // The GTK window of a created window, null otherwise (tests, desktop integration).
    _GtkWindow* GetGtkWindow(const CWindow& window) const;

private:
    CNativeWindow* Find(const CWindow& window) const;

    CSkinImages m_images;
    std::map<const CWindow*, std::unique_ptr<CNativeWindow>> m_windows;
    // Shown windows, oldest first: a newly shown window becomes a box of the last one.
    std::vector<const CWindow*> m_shown;
};

}  // namespace ui
