#include "ui/gtk/EditField.h"

#include <string>

#include "commonlib/util/CommonUtils.h"
#include "ui/gtk/SkinColor.h"
#include "ui/gtk/SkinFonts.h"

namespace ui {
namespace {

// The entry sits inside the drawn frame of the edit (its background picture).
constexpr int kFrameInset = 1;

std::string CssColour(std::u16string_view skinColour) {
    // Channels go from fractions to CSS's 0 to 255, cut off rather than rounded: 0.5 becomes 127.
    // Alpha stays a fraction, as rgba() expects.
    SkinColor colour;
    ParseSkinColor(skinColour, colour);
    return "rgba(" + std::to_string(static_cast<int>(colour.red * 255)) + "," +
           std::to_string(static_cast<int>(colour.green * 255)) + "," +
           std::to_string(static_cast<int>(colour.blue * 255)) + "," +
           std::to_string(colour.alpha) + ")";
}

}  // namespace

CEditField::CEditField(CWindow& window, CControl& control, GtkFixed* parent)
    : m_window(window), m_control(control), m_parent(parent), m_entry(gtk_entry_new()) {
    g_object_ref_sink(m_entry);
    gtk_entry_set_has_frame(GTK_ENTRY(m_entry), FALSE);
    // A password shows as dots, and input methods and the clipboard treat it as one.
    if (m_control.GetAttribute(u"password") == u"true") {
        gtk_entry_set_visibility(GTK_ENTRY(m_entry), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(m_entry), GTK_INPUT_PURPOSE_PASSWORD);
    }
    ApplyStyle();
    gtk_fixed_put(m_parent, m_entry, 0, 0);
    g_signal_connect(m_entry, "changed", G_CALLBACK(&CEditField::OnChanged), this);
    g_signal_connect(m_entry, "activate", G_CALLBACK(&CEditField::OnActivate), this);
}

CEditField::~CEditField() {
    // The parent may still hold the entry after our unref, and a later change would then call
    // OnChanged with a dead field.
    g_signal_handlers_disconnect_by_data(m_entry, this);
    g_object_unref(m_entry);
}

void CEditField::ApplyStyle() {
    const FontDescriptionPtr font = ControlFont(m_window.GetSkin(), m_control);
    const std::string css =
        "entry { background: transparent; border: none; box-shadow: none; min-height: 0;"
        " padding: 0 6px; font-family: \"" +
        std::string(pango_font_description_get_family(font.get())) + "\"; font-size: " +
        std::to_string(pango_font_description_get_size(font.get()) / PANGO_SCALE) +
        "px; color: " + CssColour(m_control.GetAttribute(u"textcolor")) + "; }";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_entry),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider.
    g_object_unref(provider);
}

void CEditField::Sync(const PlacedControl* placed, int offsetX, int offsetY) {
    // A control too small for the inset is hidden too: a width of 1 would ask for 1 - 2 = -1,
    // which GTK takes as no request at all.
    if (placed == nullptr || placed->rect.Width() <= 2 * kFrameInset ||
        placed->rect.Height() <= 2 * kFrameInset) {
        gtk_widget_hide(m_entry);
        return;
    }
    const std::string text = WideToUtf8(m_control.GetText());
    // Equal text is left alone, so a Sync during typing doesn't disturb the cursor or the
    // selection.
    if (text != gtk_entry_get_text(GTK_ENTRY(m_entry))) {
        // GTK emits "changed" from within gtk_entry_set_text, so the flag must be up before the
        // call and down right after it.
        m_settingText = true;
        gtk_entry_set_text(GTK_ENTRY(m_entry), text.c_str());
        m_settingText = false;
    }
    gtk_widget_set_sensitive(m_entry, m_control.IsEnabled());
    gtk_widget_set_size_request(m_entry, placed->rect.Width() - 2 * kFrameInset,
                                placed->rect.Height() - 2 * kFrameInset);
    gtk_fixed_move(m_parent, m_entry, offsetX + placed->rect.left + kFrameInset,
                   offsetY + placed->rect.top + kFrameInset);
    gtk_widget_show(m_entry);
}

void CEditField::OnChanged(GtkEditable* editable, gpointer self) {
    auto* field = static_cast<CEditField*>(self);
    if (field->m_settingText)
        return;
    // The control gets the text before the notification, so a handler that reads it sees what was
    // just typed.
    field->m_control.SetText(Utf8ToWide(gtk_entry_get_text(GTK_ENTRY(editable))));
    // Last: the handler may close or destroy the window.
    field->m_window.SendNotify(&field->m_control, u"textchanged");
}

void CEditField::OnActivate(GtkEntry*, gpointer self) {
    auto* field = static_cast<CEditField*>(self);
    // Last: the handler may close or destroy the window.
    field->m_window.SendNotify(&field->m_control, u"return");
}

}  // namespace ui
