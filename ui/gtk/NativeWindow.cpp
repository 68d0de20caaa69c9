/*
 * Ties a GTK window to the control tree of a CWindow. Refresh lays the tree out into m_placed, and
 * drawing, hit testing, the Tab order and accessibility all read that list, so it has to run again
 * after the controls change. Pointer and key events update m_pointer and queue a redraw, and a
 * finished click ends in Click, which notifies the CWindow. Native coordinates include the frame's
 * margins and content coordinates do not, so each crossing adds or subtracts them. Move sends a
 * position to the window system, while OnConfigure brings the person's own moves back to the
 * CWindow.
 */
#include "ui/gtk/NativeWindow.h"

#include "commonlib/util/CommonUtils.h"
#include "ui/gtk/KeyboardFocus.h"

namespace ui {
namespace {

void CollectEdits(CControl& control, std::vector<CControl*>& edits) {
    if (control.GetKind() == ControlKind::Edit)
        edits.push_back(&control);
    for (size_t i = 0; i < control.GetCount(); ++i)
        CollectEdits(*control.GetItemAt(i), edits);
}

}  // namespace

CNativeWindow::CNativeWindow(CWindow& window, CSkinImages& images)
    : m_window(window),
      m_images(images),
      m_accessibles(*this),
      m_gtkWindow(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      m_layer(gtk_fixed_new()),
      m_canvas(m_accessibles.CreateCanvas()),
      m_frame(m_gtkWindow, window.GetSkin()) {
    GtkWindow* gtkWindow = GTK_WINDOW(m_gtkWindow);
    gtk_window_set_decorated(gtkWindow, FALSE);
    gtk_window_set_resizable(gtkWindow, FALSE);
    SetTitle(WideToUtf8(window.GetClassName()).c_str());
    gtk_container_add(GTK_CONTAINER(m_gtkWindow), m_layer);
    // Put in before the entries, since GtkFixed draws its children in the order they were added
    // and the canvas would otherwise cover them.
    gtk_fixed_put(GTK_FIXED(m_layer), m_canvas, 0, 0);
    // A drawing area gets no pointer events by default; the handlers connected below depend on
    // this mask.
    gtk_widget_add_events(m_canvas, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                        GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                        GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_widget_set_can_focus(m_canvas, TRUE);
    g_signal_connect(m_canvas, "draw", G_CALLBACK(&CNativeWindow::OnDraw), this);
    g_signal_connect(m_canvas, "motion-notify-event", G_CALLBACK(&CNativeWindow::OnMotion), this);
    g_signal_connect(m_canvas, "leave-notify-event", G_CALLBACK(&CNativeWindow::OnLeave), this);
    g_signal_connect(m_canvas, "button-press-event", G_CALLBACK(&CNativeWindow::OnPress), this);
    g_signal_connect(m_canvas, "button-release-event", G_CALLBACK(&CNativeWindow::OnRelease), this);
    g_signal_connect(m_gtkWindow, "configure-event", G_CALLBACK(&CNativeWindow::OnConfigure), this);
    g_signal_connect(m_gtkWindow, "delete-event", G_CALLBACK(&CNativeWindow::OnDelete), this);
    g_signal_connect(m_canvas, "focus", G_CALLBACK(&CNativeWindow::OnFocus), this);
    g_signal_connect(m_canvas, "focus-in-event", G_CALLBACK(&CNativeWindow::OnFocusChange), this);
    g_signal_connect(m_canvas, "focus-out-event", G_CALLBACK(&CNativeWindow::OnFocusChange), this);
    g_signal_connect(m_canvas, "key-press-event", G_CALLBACK(&CNativeWindow::OnKeyPress), this);
    // Connected handlers run before the window's default one, which hands the key to the focused
    // widget, so OnAnyKey sees a key before an entry does.
    g_signal_connect(m_gtkWindow, "key-press-event", G_CALLBACK(&CNativeWindow::OnAnyKey), this);
    std::vector<CControl*> edits;
    // Entries are created only here, for the edits in the tree at this moment; Refresh later gives
    // them their places.
    CollectEdits(*window.GetRoot(), edits);
    for (CControl* edit : edits)
        m_edits.push_back(std::make_unique<CEditField>(window, *edit, GTK_FIXED(m_layer)));
    gtk_widget_show(m_layer);
    gtk_widget_show(m_canvas);
    // Comes last because Move ends in Refresh, which goes through the entries. It also gives the
    // canvas its size and m_placed its first layout.
    Move(window.GetWindowRect());
}

CNativeWindow::~CNativeWindow() {
    CControlAccessibles::DetachCanvas(m_canvas);
    // Destroying widgets can emit further signals, and the handlers hold this object as a bare
    // pointer, so they are disconnected first.
    g_signal_handlers_disconnect_by_data(m_canvas, this);
    g_signal_handlers_disconnect_by_data(m_gtkWindow, this);
    // The entries sit in the layer, so their owners go while the layer still exists; destroying
    // the window takes its children with it.
    m_edits.clear();
    gtk_widget_destroy(m_gtkWindow);
}

void CNativeWindow::Show(bool show) {
    if (show) {
        // Lays out again before the window appears, so it opens with the controls as they are now.
        Refresh();
        gtk_window_present(GTK_WINDOW(m_gtkWindow));
    } else {
        gtk_widget_hide(m_gtkWindow);
    }
}

void CNativeWindow::MakeModalFor(const CNativeWindow& owner) {
    // The owner's HasModalBox recognises a box by this transient link together with the modal
    // flag, so both have to be set.
    gtk_window_set_transient_for(GTK_WINDOW(m_gtkWindow), owner.GetGtkWindow());
    gtk_window_set_modal(GTK_WINDOW(m_gtkWindow), TRUE);
    atk_object_set_role(gtk_widget_get_accessible(m_gtkWindow), ATK_ROLE_DIALOG);
}

void CNativeWindow::Move(const UiRect& rect) {
    const UiRect& margins = m_frame.GetMargins();
    const UiSize size = m_frame.NativeSize(UiSize{rect.Width(), rect.Height()});
    // GTK sizes a non-resizable window from what its content requests, so the canvas has to ask
    // for the full size, margins included.
    gtk_widget_set_size_request(m_canvas, size.cx, size.cy);
    gtk_window_resize(GTK_WINDOW(m_gtkWindow), size.cx, size.cy);
    // Set before the move is sent, so that a configure event still carrying the old position is
    // not taken for a move by the person.
    m_moveRequested = true;
    m_requestedRect = rect;
    // The rectangle describes the content; with a left margin of 10, content at 100 puts the
    // native window at 90.
    gtk_window_move(GTK_WINDOW(m_gtkWindow), rect.left - margins.left, rect.top - margins.top);
    m_frame.ShapeWindow(m_gtkWindow, ContentSize());
    Refresh();
}

void CNativeWindow::Minimize() {
    gtk_window_iconify(GTK_WINDOW(m_gtkWindow));
}

void CNativeWindow::SetTitle(const char* title) {
    gtk_window_set_title(GTK_WINDOW(m_gtkWindow), title);
}

void CNativeWindow::Refresh() {
    m_placed = LayoutControls(*m_window.GetRoot(), ContentSize());
    // The pointer state may only name controls in the current layout. Dropping the others here
    // keeps a later release, key press or redraw from acting on a control that has left it.
    if (m_pointer.hot != nullptr && !FindPlaced(m_placed, m_pointer.hot))
        m_pointer.hot = nullptr;
    if (m_pointer.pushed != nullptr && !FindPlaced(m_placed, m_pointer.pushed))
        m_pointer.pushed = nullptr;
    if (m_pointer.focused != nullptr && !FindPlaced(m_placed, m_pointer.focused))
        m_pointer.focused = nullptr;
    const UiRect& margins = m_frame.GetMargins();
    // An edit without a place in the layout passes null to Sync, so the entry learns of that as
    // well.
    for (const auto& edit : m_edits)
        edit->Sync(FindPlaced(m_placed, &edit->GetControl()), margins.left, margins.top);
    gtk_widget_queue_draw(m_canvas);
}

UiSize CNativeWindow::ContentSize() const {
    // Taken from the CWindow and not from GTK, whose size includes the frame's margins.
    const UiRect& rect = m_window.GetWindowRect();
    return UiSize{rect.Width(), rect.Height()};
}

CControl* CNativeWindow::ClickableAt(double x, double y) const {
    const UiRect& margins = m_frame.GetMargins();
    // Event positions count from the canvas corner, which lies outside the margins: x 25.7 with a
    // left margin of 10 is content x 15.
    return FindClickable(m_placed, static_cast<int>(x) - margins.left,
                         static_cast<int>(y) - margins.top);
}

bool CNativeWindow::InCaption(double x, double y) const {
    // As the skins write it: left and top from the top left, right as a distance from the
    // right edge, bottom from the top.
    const UiRect& caption = m_window.GetSkin().caption;
    const UiRect& margins = m_frame.GetMargins();
    const int contentX = static_cast<int>(x) - margins.left;
    const int contentY = static_cast<int>(y) - margins.top;
    // With content 400 wide, caption left 0 and caption right 60, the caption covers x 0 to 339.
    return contentX >= caption.left && contentX < ContentSize().cx - caption.right &&
           contentY >= caption.top && contentY < caption.bottom;
}

void CNativeWindow::SetHot(CControl* hot) {
    // Motion events arrive in quick succession; the tooltip, the cursor and a redraw are needed
    // only when the control changes.
    if (hot == m_pointer.hot)
        return;
    m_pointer.hot = hot;
    const std::string tooltip = hot ? WideToUtf8(hot->GetAttribute(u"tooltip")) : std::string();
    gtk_widget_set_tooltip_text(m_canvas, tooltip.empty() ? nullptr : tooltip.c_str());
    GdkWindow* surface = gtk_widget_get_window(m_canvas);
    // The canvas has no GDK window until it is realised, so there may be nothing to set a cursor
    // on.
    if (surface != nullptr) {
        GdkCursor* cursor =
            hot ? gdk_cursor_new_from_name(gdk_window_get_display(surface), "pointer") : nullptr;
        // Null brings back the parent's cursor. The GDK window holds its own reference, so the one
        // created here is released below.
        gdk_window_set_cursor(surface, cursor);
        if (cursor != nullptr)
            g_object_unref(cursor);
    }
    gtk_widget_queue_draw(m_canvas);
}

gboolean CNativeWindow::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* native = static_cast<CNativeWindow*>(self);
    native->m_frame.PaintFrame(cr, native->m_images, native->ContentSize());
    // Works on a copy: the focus is hidden for this drawing only, and m_pointer still knows the
    // control when the keyboard returns.
    PointerState shown = native->m_pointer;
    if (!native->m_keyboardUsed || !gtk_widget_has_focus(native->m_canvas))
        shown.focused = nullptr;
    PaintControls(cr, native->m_window.GetSkin(), native->m_placed, shown, native->m_images);
    return TRUE;
}

gboolean CNativeWindow::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* native = static_cast<CNativeWindow*>(self);
    native->SetHot(native->ClickableAt(event->x, event->y));
    return TRUE;
}

gboolean CNativeWindow::OnLeave(GtkWidget*, GdkEventCrossing*, gpointer self) {
    static_cast<CNativeWindow*>(self)->SetHot(nullptr);
    return TRUE;
}

gboolean CNativeWindow::OnPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* native = static_cast<CNativeWindow*>(self);
    // A double click sends an extra event of its own type besides the two plain presses; ignoring
    // it keeps one push for each press.
    if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS)
        return FALSE;
    CControl* clickable = native->ClickableAt(event->x, event->y);
    native->SetHot(clickable);
    if (clickable != nullptr) {
        native->m_pointer.pushed = clickable;
        gtk_widget_queue_draw(native->m_canvas);
    } else if (native->InCaption(event->x, event->y)) {
        // A move request still waiting for its report would make OnConfigure ignore the positions
        // of this drag.
        native->m_moveRequested = false;
        gtk_window_begin_move_drag(GTK_WINDOW(native->m_gtkWindow), static_cast<int>(event->button),
                                   static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                   event->time);
    }
    return TRUE;
}

gboolean CNativeWindow::OnRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* native = static_cast<CNativeWindow*>(self);
    if (event->button != GDK_BUTTON_PRIMARY || native->m_pointer.pushed == nullptr)
        return FALSE;
    const CControl* pushedDown = native->m_pointer.pushed;
    // Cleared before the click goes out, as the handler may destroy this object.
    native->m_pointer.pushed = nullptr;
    gtk_widget_queue_draw(native->m_canvas);
    CControl* pushed = native->ClickableAt(event->x, event->y);
    if (pushed != pushedDown)
        return TRUE;  // released elsewhere: no click, as with any push button
    native->Click(pushed);
    return TRUE;
}

void CNativeWindow::Click(CControl* control) {
    if (control->GetKind() == ControlKind::Option) {
        // Toggled and announced before the notification, so the handler already reads the new
        // state and nothing of this object is needed afterwards.
        control->Selected(!control->IsSelected());
        m_accessibles.NotifyState(*control, ATK_STATE_CHECKED, control->IsSelected());
    }
    m_window.SendNotify(control, u"click");
}

void CNativeWindow::SetFocused(CControl* focused) {
    // The loss is announced before the gain, so assistive technologies are not told of two focused
    // controls at once.
    if (m_pointer.focused != nullptr)
        m_accessibles.NotifyState(*m_pointer.focused, ATK_STATE_FOCUSED, false);
    m_pointer.focused = focused;
    if (focused != nullptr)
        m_accessibles.NotifyState(*focused, ATK_STATE_FOCUSED, true);
    gtk_widget_queue_draw(m_canvas);
}

std::vector<CControl*> CNativeWindow::AccessibleControls() const {
    std::vector<CControl*> controls;
    for (const PlacedControl& entry : m_placed) {
        // As in FocusOrder, a control clipped away entirely is left out.
        if (entry.clip.Width() > 0 && entry.clip.Height() > 0 && HasAccessibleRole(*entry.control))
            controls.push_back(entry.control);
    }
    return controls;
}

bool CNativeWindow::ControlRect(const CControl& control, UiRect& rect) const {
    const PlacedControl* placed = FindPlaced(m_placed, &control);
    if (placed == nullptr)
        return false;
    const UiRect& margins = m_frame.GetMargins();
    // Goes from content to canvas coordinates, the reverse of ClickableAt. When the control is not
    // laid out, rect stays untouched.
    rect = UiRect{placed->rect.left + margins.left, placed->rect.top + margins.top,
                  placed->rect.right + margins.left, placed->rect.bottom + margins.top};
    return true;
}

bool CNativeWindow::HasKeyboardFocus(const CControl& control) const {
    // Needs the real keyboard focus: while another window is active this is false, even if the
    // canvas is this window's focus widget.
    return m_pointer.focused == &control && gtk_widget_has_focus(m_canvas);
}

void CNativeWindow::Activate(CControl& control) {
    Click(&control);
}

const CControl* CNativeWindow::KeyboardFocused() const {
    for (const auto& edit : m_edits) {
        if (edit->IsFocus())
            return &edit->GetControl();
    }
    // Asks only for the focus widget within this window, so the place in the Tab order is known
    // even while the window is inactive.
    return gtk_widget_is_focus(m_canvas) ? m_pointer.focused : nullptr;
}

bool CNativeWindow::MoveFocus(bool forward) {
    // When nothing has the focus, KeyboardFocused gives null, and NextFocus starts at the first
    // control, or at the last when going backward.
    CControl* next = NextFocus(FocusOrder(m_placed), KeyboardFocused(), forward);
    if (next == nullptr)
        return false;
    // A control with an entry needs GTK's focus on that entry; the other controls share the canvas
    // and are told apart by m_pointer.focused.
    for (const auto& edit : m_edits) {
        if (&edit->GetControl() == next) {
            SetFocused(nullptr);  // no drawn control is focused while an entry is
            edit->Focus();
            return true;
        }
    }
    SetFocused(next);
    gtk_widget_grab_focus(m_canvas);
    return true;
}

gboolean CNativeWindow::OnFocus(GtkWidget*, GtkDirectionType direction, gpointer self) {
    // GTK enters the window's chain here when it gives a shown window its first focus (Tab
    // itself never gets this far: OnAnyKey takes it).
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)
        return FALSE;  // arrow keys: GTK's own way
    return static_cast<CNativeWindow*>(self)->MoveFocus(direction == GTK_DIR_TAB_FORWARD);
}

gboolean CNativeWindow::OnFocusChange(GtkWidget*, GdkEventFocus*, gpointer self) {
    // The frame shows only while the keyboard is here; the control stays focused meanwhile.
    gtk_widget_queue_draw(static_cast<CNativeWindow*>(self)->m_canvas);
    return FALSE;
}

gboolean CNativeWindow::OnAnyKey(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* native = static_cast<CNativeWindow*>(self);
    // Any key counts, modifiers included, and the flag stays set for the life of the window. The
    // redraw brings up the focus frame at once.
    if (!native->m_keyboardUsed) {
        native->m_keyboardUsed = true;
        gtk_widget_queue_draw(native->m_canvas);
    }
    // Tab is the window's before it is the focused widget's, an entry's included: the order
    // is the drawing's, not GTK's chain. Ctrl or Alt with it is left to GTK.
    const bool tab = event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_KP_Tab ||
                     event->keyval == GDK_KEY_ISO_Left_Tab;
    if (tab && (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0) {
        // Shift+Tab often arrives as a key of its own, ISO_Left_Tab, which means backward whatever
        // the shift state says; a plain Tab needs the shift bit.
        const bool backward =
            event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK) != 0;
        return native->MoveFocus(!backward);
    }
    return FALSE;  // the key goes on to the focused widget
}

gboolean CNativeWindow::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* native = static_cast<CNativeWindow*>(self);
    const bool activates = event->keyval == GDK_KEY_space || event->keyval == GDK_KEY_Return ||
                           event->keyval == GDK_KEY_KP_Enter;
    // Looked up in the current layout, so the key clicks only a control that is still placed;
    // otherwise it is left to GTK.
    const PlacedControl* focused = FindPlaced(native->m_placed, native->m_pointer.focused);
    if (!activates || focused == nullptr)
        return FALSE;
    native->Click(focused->control);  // last: the window may be gone after it
    return TRUE;
}

gboolean CNativeWindow::OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* native = static_cast<CNativeWindow*>(self);
    const UiRect& margins = native->m_frame.GetMargins();
    const UiRect& current = native->m_window.GetWindowRect();
    const int left = event->x + margins.left;
    const int top = event->y + margins.top;
    // After a request for left 300, a report of 100 is skipped and the report of 300 ends the
    // wait. The next differing position then counts as a move by the person.
    if (native->m_moveRequested) {
        if (left == native->m_requestedRect.left && top == native->m_requestedRect.top)
            native->m_moveRequested = false;
        return FALSE;
    }
    // A report with an unchanged position needs no action. Otherwise only the position is taken
    // from the event and the size stays the CWindow's own.
    if (left != current.left || top != current.top) {
        native->m_window.MoveWindow(
            UiRect{left, top, left + current.Width(), top + current.Height()});
        native->m_moveRequested = false;  // the window is where it was asked to be already
    }
    return FALSE;
}

gboolean CNativeWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    // The window system asks to close (Alt+F4, the title-bar menu, a task bar): what the
    // window's own close button does, never a close on the spot. The toolkit window is not
    // destroyed here; its owner decides.
    auto* native = static_cast<CNativeWindow*>(self);
    if (native->HasModalBox()) {
        return TRUE;  // a window waiting for its box takes no input, this request included
    }
    native->m_window.RequestClose();
    return TRUE;
}

bool CNativeWindow::HasModalBox() const {
    // Goes through GTK's own list of windows, so a modal GTK dialog that is transient for this
    // window counts as well as a skinned box.
    GList* toplevels = gtk_window_list_toplevels();
    bool found = false;
    for (GList* item = toplevels; item != nullptr && !found; item = item->next) {
        GtkWindow* other = GTK_WINDOW(item->data);
        found = other != GTK_WINDOW(m_gtkWindow) && gtk_window_get_modal(other) &&
                gtk_window_get_transient_for(other) == GTK_WINDOW(m_gtkWindow) &&
                gtk_widget_get_visible(GTK_WIDGET(other));
    }
    // Only the list belongs to the caller; the windows in it carry no extra reference to release.
    g_list_free(toplevels);
    return found;
}

}  // namespace ui
