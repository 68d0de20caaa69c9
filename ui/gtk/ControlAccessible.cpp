/*
 * Presents the controls painted on a single GTK drawing area to assistive technology as separate
 * ATK objects. The canvas's accessible finds the CControlAccessibles attached to its widget, takes
 * the list of controls from the owner and hands out one cached KxControlAccessible for each
 * control asked for. These objects compute name, states, position and click action from the live
 * control when queried. A client may hold them longer than the window lives, so the destructor
 * clears their owner and control pointers, and the callbacks test these through Live before using
 * them.
 */
#include "ui/gtk/ControlAccessible.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <string>

#include "commonlib/util/CommonUtils.h"

namespace {

// CreateCanvas stores the CControlAccessibles under this key and DetachCanvas clears it. The
// canvas gets a plain pointer with no destroy function, so it does not own the object.
constexpr char kAccessiblesKey[] = "kx-control-accessibles";

// ---- One control -------------------------------------------------------------------------

struct KxControlAccessible {
    // The parent instance must stay the first member: GObject treats a pointer to this struct as a
    // pointer to its parent type.
    AtkObject parent;
    ui::IAccessibleControls* owner;  // null once the window is gone
    ui::CControl* control;
    gchar* name;  // the last name handed out, kept for the caller
};

struct KxControlAccessibleClass {
    AtkObjectClass parent_class;
};

void ComponentInit(AtkComponentIface* iface);
void ActionInit(AtkActionIface* iface);

// The macro generates the get_type function and the parent_class pointer used below, and its
// expansion names both interface initializers, which is why they are declared ahead of it.
G_DEFINE_TYPE_WITH_CODE(KxControlAccessible, kx_control_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, ComponentInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, ActionInit))

KxControlAccessible* Self(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, kx_control_accessible_get_type(),
                                      KxControlAccessible);
}

// False before For has filled in both pointers and again after the destructor of
// CControlAccessibles has cleared them.
bool Live(const KxControlAccessible* self) {
    return self->owner != nullptr && self->control != nullptr;
}

bool Clickable(const ui::CControl& control) {
    return control.GetKind() == ui::ControlKind::Button ||
           control.GetKind() == ui::ControlKind::Option;
}

// The default covers labels; other kinds without a case do not pass HasAccessibleRole.
AtkRole RoleOf(const ui::CControl& control) {
    switch (control.GetKind()) {
        case ui::ControlKind::Button:
            return ATK_ROLE_PUSH_BUTTON;
        case ui::ControlKind::Option:
            return ATK_ROLE_CHECK_BOX;
        case ui::ControlKind::Progress:
            return ATK_ROLE_PROGRESS_BAR;
        default:
            return ATK_ROLE_LABEL;
    }
}

const gchar* GetName(AtkObject* object) {
    KxControlAccessible* self = Self(object);
    // A name set explicitly on the ATK object wins. Otherwise the first non-empty text is used:
    // the skin's accessiblename, the control's text, then its tooltip. If all are empty the result
    // is an empty string, not null.
    if (object->name != nullptr || !Live(self))
        return object->name;
    // A picture of a caption (the Install button) names itself in the skin.
    std::u16string text = self->control->GetAttribute(u"accessiblename");
    if (text.empty())
        text = self->control->GetText();
    if (text.empty())
        text = self->control->GetAttribute(u"tooltip");
    // ATK callers do not free the returned name, so the object keeps the copy. A pointer from an
    // earlier call becomes invalid here.
    g_free(self->name);
    self->name = g_strdup(WideToUtf8(text).c_str());
    return self->name;
}

gint GetIndexInParent(AtkObject* object) {
    KxControlAccessible* self = Self(object);
    if (!Live(self))
        return -1;
    // The index is looked up afresh because the owner's list may have changed since the last
    // query. It refers to the same list that RefChild indexes; a control no longer in it gets -1.
    const std::vector<ui::CControl*> controls = self->owner->AccessibleControls();
    const auto found = std::find(controls.begin(), controls.end(), self->control);
    return found == controls.end() ? -1 : static_cast<gint>(found - controls.begin());
}

AtkStateSet* RefStateSet(AtkObject* object) {
    // The parent class creates the set, and its reference passes to the caller. The states are
    // added per query, so nothing has to be kept in step with the control.
    AtkStateSet* states =
        ATK_OBJECT_CLASS(kx_control_accessible_parent_class)->ref_state_set(object);
    KxControlAccessible* self = Self(object);
    if (!Live(self)) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    const ui::CControl& control = *self->control;
    ui::UiRect rect;
    // ControlRect returning false means the control has no place on the canvas now, so it is
    // neither visible nor showing.
    if (self->owner->ControlRect(control, rect)) {
        atk_state_set_add_state(states, ATK_STATE_VISIBLE);
        atk_state_set_add_state(states, ATK_STATE_SHOWING);
    }
    if (control.IsEnabled()) {
        atk_state_set_add_state(states, ATK_STATE_ENABLED);
        atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    }
    if (Clickable(control)) {
        atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
        if (self->owner->HasKeyboardFocus(control))
            atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    }
    if (control.GetKind() == ui::ControlKind::Option) {
        atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
        if (control.IsSelected())
            atk_state_set_add_state(states, ATK_STATE_CHECKED);
    }
    return states;
}

void Finalize(GObject* object) {
    g_free(Self(object)->name);
    G_OBJECT_CLASS(kx_control_accessible_parent_class)->finalize(object);
}

void kx_control_accessible_class_init(KxControlAccessibleClass* klass) {
    AtkObjectClass* atkClass = ATK_OBJECT_CLASS(klass);
    atkClass->get_name = GetName;
    atkClass->get_index_in_parent = GetIndexInParent;
    atkClass->ref_state_set = RefStateSet;
    G_OBJECT_CLASS(klass)->finalize = Finalize;
}

// GObject runs this inside g_object_new, so a new object is not live until For connects it.
void kx_control_accessible_init(KxControlAccessible* self) {
    self->owner = nullptr;
    self->control = nullptr;
    self->name = nullptr;
}

// In the drawing area's coordinates plus the drawing area's own place, which its accessible
// object gives in whatever coordinates are asked for.
void GetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                AtkCoordType coords) {
    *x = *y = *width = *height = 0;
    KxControlAccessible* self = Self(component);
    ui::UiRect rect;
    if (!Live(self) || !self->owner->ControlRect(*self->control, rect))
        return;
    // With the drawing area at 100,50 and a control rectangle of 10,20,110,50, the result is x
    // 110, y 70, width 100 and height 30. If the parent offers no component interface, the area
    // counts as 0,0. On the early return above, all four outputs stay zero.
    gint areaX = 0;
    gint areaY = 0;
    AtkObject* parent = atk_object_get_parent(ATK_OBJECT(component));
    if (parent != nullptr && ATK_IS_COMPONENT(parent))
        atk_component_get_extents(ATK_COMPONENT(parent), &areaX, &areaY, nullptr, nullptr, coords);
    *x = areaX + rect.left;
    *y = areaY + rect.top;
    *width = rect.Width();
    *height = rect.Height();
}

void ComponentInit(AtkComponentIface* iface) {
    iface->get_extents = GetExtents;
}

gint GetNActions(AtkAction* action) {
    KxControlAccessible* self = Self(action);
    return Live(self) && Clickable(*self->control) ? 1 : 0;
}

const gchar* GetActionName(AtkAction* action, gint index) {
    return index == 0 && GetNActions(action) == 1 ? "click" : nullptr;
}

// Runs from the idle loop, when the window may be gone or the control disabled since the request,
// so both are tested again. G_SOURCE_REMOVE makes it a one-time call.
gboolean ActivateLater(gpointer data) {
    KxControlAccessible* self = Self(data);
    if (Live(self) && self->control->IsEnabled())
        self->owner->Activate(*self->control);
    return G_SOURCE_REMOVE;
}

// TRUE means the click was queued, not that it happened. The idle source holds its own reference
// to the object, released by g_object_unref afterwards, so the client may drop its reference in
// the meantime.
gboolean DoAction(AtkAction* action, gint index) {
    if (index != 0 || GetNActions(action) != 1)
        return FALSE;
    // Not inside the client's call: the click may run a modal box, and the client waits for
    // its answer.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, ActivateLater, g_object_ref(action), g_object_unref);
    return TRUE;
}

void ActionInit(AtkActionIface* iface) {
    iface->get_n_actions = GetNActions;
    iface->get_name = GetActionName;
    iface->do_action = DoAction;
}

// ---- The drawing area ----------------------------------------------------------------------

struct KxCanvas {
    GtkDrawingArea parent;
};

struct KxCanvasClass {
    GtkDrawingAreaClass parent_class;
};

struct KxCanvasAccessible {
    GtkWidgetAccessible parent;
};

struct KxCanvasAccessibleClass {
    GtkWidgetAccessibleClass parent_class;
};

G_DEFINE_TYPE(KxCanvasAccessible, kx_canvas_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)
G_DEFINE_TYPE(KxCanvas, kx_canvas, GTK_TYPE_DRAWING_AREA)

ui::CControlAccessibles* AccessiblesOf(AtkObject* object, ui::IAccessibleControls** owner) {
    // The widget is null once GTK has destroyed it, and the stored pointer is null after
    // DetachCanvas. In both cases the function returns null and sets owner to null too, so callers
    // need to test only the result.
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
    auto* accessibles = widget == nullptr ? nullptr
                                          : static_cast<ui::CControlAccessibles*>(g_object_get_data(
                                                G_OBJECT(widget), kAccessiblesKey));
    *owner = accessibles == nullptr ? nullptr : &accessibles->Owner();
    return accessibles;
}

gint GetNChildren(AtkObject* object) {
    ui::IAccessibleControls* owner = nullptr;
    if (AccessiblesOf(object, &owner) == nullptr)
        return 0;
    return static_cast<gint>(owner->AccessibleControls().size());
}

AtkObject* RefChild(AtkObject* object, gint index) {
    ui::IAccessibleControls* owner = nullptr;
    ui::CControlAccessibles* accessibles = AccessiblesOf(object, &owner);
    if (accessibles == nullptr)
        return nullptr;
    const std::vector<ui::CControl*> controls = owner->AccessibleControls();
    // The client may ask with an index from an older, longer list.
    if (index < 0 || static_cast<size_t>(index) >= controls.size())
        return nullptr;
    // ref_child must give the caller a reference of its own; the one from g_object_new stays with
    // the cache.
    return ATK_OBJECT(
        g_object_ref(accessibles->For(*controls[static_cast<size_t>(index)], object)));
}

void InitializeCanvasAccessible(AtkObject* object, gpointer data) {
    // The parent class initializes first, so the panel role set afterwards is the one that
    // remains.
    ATK_OBJECT_CLASS(kx_canvas_accessible_parent_class)->initialize(object, data);
    object->role = ATK_ROLE_PANEL;
}

void kx_canvas_accessible_class_init(KxCanvasAccessibleClass* klass) {
    AtkObjectClass* atkClass = ATK_OBJECT_CLASS(klass);
    atkClass->get_n_children = GetNChildren;
    atkClass->ref_child = RefChild;
    atkClass->initialize = InitializeCanvasAccessible;
}

void kx_canvas_accessible_init(KxCanvasAccessible*) {}

void kx_canvas_class_init(KxCanvasClass* klass) {
    // GTK creates this accessible type for the widget on demand, which is how GetNChildren and
    // RefChild come into play.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), kx_canvas_accessible_get_type());
}

void kx_canvas_init(KxCanvas*) {}

}  // namespace

namespace ui {

// Containers, layouts and edits are left out, and so is a label without text, which would have
// nothing to announce.
bool HasAccessibleRole(const CControl& control) {
    switch (control.GetKind()) {
        case ControlKind::Button:
        case ControlKind::Option:
        case ControlKind::Progress:
            return true;
        case ControlKind::Label:
            return !control.GetText().empty();
        default:
            return false;
    }
}

CControlAccessibles::~CControlAccessibles() {
    // The pointers are cleared before the notification, so a listener that queries the object in
    // response already gets the defunct state. The unref drops only the cache's reference; an
    // object a client still holds lives on as an empty shell.
    for (auto& [control, object] : m_objects) {
        KxControlAccessible* self = Self(object);
        self->owner = nullptr;
        self->control = nullptr;
        atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
        g_object_unref(object);
    }
}

GtkWidget* CControlAccessibles::CreateCanvas() {
    // A new widget carries a floating reference, which the container it is added to takes over.
    GtkWidget* canvas = GTK_WIDGET(g_object_new(kx_canvas_get_type(), nullptr));
    g_object_set_data(G_OBJECT(canvas), kAccessiblesKey, this);
    return canvas;
}

// Needed when the canvas may outlive this object: afterwards its accessible reports no children
// instead of following a dangling pointer.
void CControlAccessibles::DetachCanvas(GtkWidget* canvas) {
    g_object_set_data(G_OBJECT(canvas), kAccessiblesKey, nullptr);
}

// The same control yields the same object each time, and the parent given on the first call stays.
// The map owns the reference, so a caller that keeps the object must take its own. The control's
// address is the key.
AtkObject* CControlAccessibles::For(CControl& control, AtkObject* parent) {
    auto found = m_objects.find(&control);
    if (found != m_objects.end())
        return found->second;
    AtkObject* object = ATK_OBJECT(g_object_new(kx_control_accessible_get_type(), nullptr));
    KxControlAccessible* self = Self(object);
    self->owner = &m_owner;
    self->control = &control;
    atk_object_set_role(object, RoleOf(control));
    atk_object_set_parent(object, parent);
    m_objects[&control] = object;
    return object;
}

// A control without an entry has never been handed to a client, so there is nobody to tell and the
// change is skipped; a later query reads the current state anyway.
void CControlAccessibles::NotifyState(const CControl& control, AtkStateType state, bool on) {
    auto found = m_objects.find(&control);
    if (found != m_objects.end())
        atk_object_notify_state_change(found->second, state, on ? TRUE : FALSE);
}

}  // namespace ui
