// The text entry of an Edit control: a real GTK entry laid over the drawn window, so input
// methods, selection and the clipboard work as everywhere on the desktop. What the person
// types becomes the control's text followed by a "textchanged" notification; text the code
// sets is shown without one; Return in the entry is a "return" notification. An Edit with
// password="true" shows dots.
#pragma once

#include <gtk/gtk.h>

#include "ui/Window.h"
#include "ui/gtk/ControlLayout.h"

namespace ui {

class CEditField {
public:
    CEditField(CWindow& window, CControl& control, GtkFixed* parent);
    ~CEditField();
    CEditField(const CEditField&) = delete;
    CEditField& operator=(const CEditField&) = delete;

    // Moves the entry onto the control (offset: where the window's content starts in the
    // native window) and shows it, or hides it when the control is not shown (null).
    void Sync(const PlacedControl* placed, int offsetX, int offsetY);
    const CControl& GetControl() const { return m_control; }
    void Focus() { gtk_widget_grab_focus(m_entry); }
    // The focus of its window, whether or not the window is the active one.
    bool IsFocus() const { return gtk_widget_is_focus(m_entry); }

private:
    static void OnChanged(GtkEditable* editable, gpointer self);
    static void OnActivate(GtkEntry* entry, gpointer self);
    void ApplyStyle();

    CWindow& m_window;
    CControl& m_control;
    GtkFixed* m_parent;
    GtkWidget* m_entry;
    bool m_settingText = false;
};

}  // namespace ui
