// What draws a CWindow: the headless backend (tests, hidden mode) or real windows (gtk/).
// Every call comes from the main thread; the window keeps its own state (rect, visibility,
// controls) and the backend mirrors it.
#pragma once

#include <string>
#include <string_view>

#include "ui/UiRect.h"

namespace ui {

class CWindow;
class CControl;

class IWindowBackend {
public:
    virtual ~IWindowBackend() = default;

    // Called once the control tree exists; false aborts CWindow::Create.
    virtual bool CreateNativeWindow(CWindow& window) = 0;
    // The window closed or is being destroyed; no more calls for it follow.
    virtual void DestroyNativeWindow(CWindow& window) = 0;
    virtual void ShowNativeWindow(CWindow& window, bool show) = 0;
    virtual void MoveNativeWindow(CWindow& window, const UiRect& rect) = 0;
    // Something the control shows changed; redraw it.
    virtual void Invalidate(CWindow& window, CControl& control) = 0;
    virtual void MinimizeNativeWindow(CWindow& window) = 0;
    // The caption the desktop shows for the window (task bar, window list).
    virtual void SetNativeTitle(CWindow& window, std::u16string_view title) = 0;
    // The screen area windows are centred in.
    virtual UiRect GetWorkArea() const = 0;
    // Asks the person for a folder, starting at `folder` (Windows form); on true `folder`
    // holds the choice in Windows form. False when cancelled.
    virtual bool BrowseForFolder(CWindow& owner, std::u16string& folder) = 0;
};

}  // namespace ui
