// Accessible objects (ATK, and through GTK's bridge AT-SPI) for the controls a window draws
// itself: screen readers and UI automation see the buttons, check boxes, labels and progress
// bars with their skin's "accessiblename", text or tooltip as name, their state, their place on the
// screen, and can click them. The drawing area is created here so that its own accessible object
// lists them.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <vector>

#include "ui/Control.h"
#include "ui/UiRect.h"

namespace ui {

// What the accessible objects ask of the window that draws the controls. Main thread.
class IAccessibleControls {
public:
    virtual ~IAccessibleControls() = default;
    // The shown controls that have an accessible object, in drawing order.
    virtual std::vector<CControl*> AccessibleControls() const = 0;
    // Where the control is in the drawing area's pixels; false when it is not shown.
    virtual bool ControlRect(const CControl& control, UiRect& rect) const = 0;
    virtual bool HasKeyboardFocus(const CControl& control) const = 0;
    // A click, as the person's; called from the main loop, never inside an accessibility call.
    virtual void Activate(CControl& control) = 0;
};

// Whether a control gets an accessible object: buttons, options, progress bars, labels with
// text. An edit is a GTK entry with an accessible object of its own.
bool HasAccessibleRole(const CControl& control);

// The accessible objects of one window's controls, made when first asked for and kept while
// the window lives; then they turn defunct, as clients may still hold them.
class CControlAccessibles {
public:
    explicit CControlAccessibles(IAccessibleControls& owner) : m_owner(owner) {}
    ~CControlAccessibles();
    CControlAccessibles(const CControlAccessibles&) = delete;
    CControlAccessibles& operator=(const CControlAccessibles&) = delete;

    // A drawing area whose accessible object has the controls' objects as children; detach
    // it before this object goes.
    GtkWidget* CreateCanvas();
    static void DetachCanvas(GtkWidget* canvas);
    IAccessibleControls& Owner() const { return m_owner; }
    // Borrowed reference; parent is the drawing area's accessible object.
    AtkObject* For(CControl& control, AtkObject* parent);
    // Tells clients of a change (focus, checked) of a control they have asked about.
    void NotifyState(const CControl& control, AtkStateType state, bool on);

private:
    IAccessibleControls& m_owner;
    std::map<const CControl*, AtkObject*> m_objects;
};

}  // namespace ui
