// One skinned window on the screen: an undecorated, fixed-size GTK window whose content is
// drawn from the control tree, with text entries for the edits. It turns the pointer into
// hover and pushed states, "click" notifications and caption drags, lets the keyboard reach
// the drawn controls (KeyboardFocus.h) and assistive technologies see them
// (ControlAccessible.h), turns the window system's close request into the window's own, and
// keeps the CWindow's rectangle in step when the person moves the window.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "ui/Window.h"
#include "ui/gtk/ControlAccessible.h"
#include "ui/gtk/ControlLayout.h"
#include "ui/gtk/ControlPainter.h"
#include "ui/gtk/EditField.h"
#include "ui/gtk/SkinImages.h"
#include "ui/gtk/WindowFrame.h"

namespace ui {

class CNativeWindow : private IAccessibleControls {
public:
    CNativeWindow(CWindow& window, CSkinImages& images);
    ~CNativeWindow() override;
    CNativeWindow(const CNativeWindow&) = delete;
    CNativeWindow& operator=(const CNativeWindow&) = delete;

    CWindow& GetWindow() const { return m_window; }
    GtkWindow* GetGtkWindow() const { return GTK_WINDOW(m_gtkWindow); }

    void Show(bool show);
    // A shown window that must be answered first: the owner stays visible, takes no input.
    void MakeModalFor(const CNativeWindow& owner);
    void Move(const UiRect& rect);
    void Minimize();
    // The controls changed: lay them out again and redraw.
    void Refresh();
    void SetTitle(const char* title);

private:
    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
    static gboolean OnLeave(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
    static gboolean OnPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean OnFocus(GtkWidget* widget, GtkDirectionType direction, gpointer self);
    static gboolean OnFocusChange(GtkWidget* widget, GdkEventFocus* event, gpointer self);
    static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean OnAnyKey(GtkWidget* widget, GdkEventKey* event, gpointer self);

    UiSize ContentSize() const;
    // The clickable control under a point of the drawing area (native window pixels).
    CControl* ClickableAt(double x, double y) const;
    bool InCaption(double x, double y) const;
    // A shown modal box of ours stands over this window.
    bool HasModalBox() const;
    void SetHot(CControl* hot);
    void SetFocused(CControl* focused);
    // The control the keyboard is on: an edit whose entry has the focus, or the drawn control
    // while the drawing area has it; null when neither.
    const CControl* KeyboardFocused() const;
    // Tab (or Shift+Tab): the focus onto the next control in drawing order, an entry or a
    // drawn control. False when the window has no control to take it.
    bool MoveFocus(bool forward);

    // IAccessibleControls.
    std::vector<CControl*> AccessibleControls() const override;
    bool ControlRect(const CControl& control, UiRect& rect) const override;
    bool HasKeyboardFocus(const CControl& control) const override;
    void Activate(CControl& control) override;
    // The click of a person on a control: an option toggles first. The handler may run a
    // modal box, close or destroy this window: nothing of this object is used after it.
    void Click(CControl* control);

    CWindow& m_window;
    CSkinImages& m_images;
    CControlAccessibles m_accessibles;  // before the drawing area, which it creates
    GtkWidget* m_gtkWindow;
    GtkWidget* m_layer;   // GtkFixed: the drawing area with the entries above it
    GtkWidget* m_canvas;  // a GtkDrawingArea with the controls' accessible objects
    CWindowFrame m_frame;
    std::vector<std::unique_ptr<CEditField>> m_edits;
    std::vector<PlacedControl> m_placed;
    PointerState m_pointer;
    // The focus frame shows once the keyboard is used in this window, as a pointer user
    // would not expect it.
    bool m_keyboardUsed = false;
    // Position asked of the window system and not yet reported back: configure events
    // until then describe the old place, not a move by the person.
    bool m_moveRequested = false;
    UiRect m_requestedRect;
};

}  // namespace ui
