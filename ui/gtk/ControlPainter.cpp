#include "ui/gtk/ControlPainter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

#include "commonlib/util/CommonUtils.h"
#include "ui/gtk/ImagePainter.h"
#include "ui/gtk/SkinColor.h"
#include "ui/gtk/SkinFonts.h"

namespace ui {
namespace {

void PaintColour(cairo_t* cr, const CControl& control, const UiRect& rect) {
    SkinColor colour;
    if (!ParseSkinColor(control.GetAttribute(u"bkcolor"), colour))
        return;
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
    cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_fill(cr);
}

bool PaintAttribute(cairo_t* cr, const CControl& control, std::u16string_view attribute,
                    const UiRect& rect, CSkinImages& images) {
    const ImageAttribute* image = control.GetImage(attribute);
    if (image == nullptr)
        return false;
    cairo_surface_t* picture = images.Get(image->file, cr);
    if (picture == nullptr)
        return false;
    const ImagePlacement placement = control.GetAttribute(u"imagealign") == u"center"
                                         ? ImagePlacement::Centre
                                         : ImagePlacement::Stretch;
    PaintImage(cr, picture, *image, rect, placement);
    return true;
}

// The first of the state's pictures the control has, down to its normal picture.
void PaintStateImage(cairo_t* cr, const CControl& control, const PointerState& pointer,
                     const UiRect& rect, CSkinImages& images) {
    // Selection comes first, so a selected option with its own picture looks the same whether
    // hovered, pushed or disabled.
    if (control.GetKind() == ControlKind::Option && control.IsSelected() &&
        PaintAttribute(cr, control, u"selectedimage", rect, images)) {
        return;
    }
    // The pushed picture needs the pointer to be over the control as well: dragging off a held
    // button shows its normal picture. Without a pushed picture, the hot one is tried next.
    if (control.IsEnabled() && pointer.pushed == &control && pointer.hot == &control &&
        PaintAttribute(cr, control, u"pushedimage", rect, images)) {
        return;
    }
    if (control.IsEnabled() && pointer.hot == &control &&
        PaintAttribute(cr, control, u"hotimage", rect, images)) {
        return;
    }
    PaintAttribute(cr, control, u"normalimage", rect, images);
}

// A progress bar's fore picture shows how far value is between min and max.
void PaintProgress(cairo_t* cr, const CControl& control, const UiRect& rect, CSkinImages& images) {
    const int range = control.GetMaxValue() - control.GetMinValue();
    // Equal or reversed limits draw no fill, and the division below can't be by zero.
    if (range <= 0)
        return;
    const int done = std::clamp(control.GetValue() - control.GetMinValue(), 0, range);
    cairo_save(cr);
    // The clip grows and the picture doesn't: it is placed in the full rect and uncovered from the
    // left. With limits 0 and 200, value 50 and a width of 300, the clip is 300 * 50 / 200 = 75
    // wide. The cast to double keeps fractions of a pixel.
    cairo_rectangle(cr, rect.left, rect.top, static_cast<double>(rect.Width()) * done / range,
                    rect.Height());
    cairo_clip(cr);
    PaintAttribute(cr, control, u"foreimage", rect, images);
    cairo_restore(cr);
}

PangoAlignment TextAlignment(const CControl& control) {
    const std::u16string align = control.GetAttribute(u"align");
    if (align == u"center")
        return PANGO_ALIGN_CENTER;
    if (align == u"right")
        return PANGO_ALIGN_RIGHT;
    if (align == u"left")
        return PANGO_ALIGN_LEFT;
    // Buttons centre their caption, labels start at the left, as the skins expect.
    return control.GetKind() == ControlKind::Label ? PANGO_ALIGN_LEFT : PANGO_ALIGN_CENTER;
}

void PaintText(cairo_t* cr, const Skin& skin, const CControl& control, const UiRect& rect) {
    if (control.GetText().empty())
        return;
    UiRect padding;
    ParseRect(control.GetAttribute(u"textpadding"), padding);
    // The padding's four numbers are distances from the edges, so right and bottom are subtracted.
    // Padding that uses up the box leaves no text to draw.
    const UiRect box{rect.left + padding.left, rect.top + padding.top, rect.right - padding.right,
                     rect.bottom - padding.bottom};
    if (box.Width() <= 0 || box.Height() <= 0)
        return;
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr),
                                                                   &g_object_unref);
    const FontDescriptionPtr font = ControlFont(skin, control);
    pango_layout_set_font_description(layout.get(), font.get());
    const std::string text = WideToUtf8(control.GetText());
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    // Pango takes the width in units of 1 / PANGO_SCALE pixel. Both the ellipsis and the alignment
    // need it: without a width there is nothing to shorten or align to.
    pango_layout_set_width(layout.get(), box.Width() * PANGO_SCALE);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    // Line breaks in the text don't start new lines, so a caption stays on one line.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_alignment(layout.get(), TextAlignment(control));
    int width = 0;
    int height = 0;
    // Measured after font, text and width are set, since the height depends on them. A text 17
    // high in a box 40 high starts (40 - 17) / 2 = 11.5 below its top; a text taller than the box
    // sticks out equally above and below.
    pango_layout_get_pixel_size(layout.get(), &width, &height);
    SkinColor colour;
    ParseSkinColor(control.GetAttribute(u"textcolor"), colour);
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
    cairo_move_to(cr, box.left, box.top + (box.Height() - height) / 2.0);
    pango_cairo_show_layout(cr, layout.get());
}

// One pixel inside the control, dotted, in a grey that shows on the light and the dark
// parts of the skins.
void PaintFocusFrame(cairo_t* cr, const UiRect& rect) {
    static const double kDash[] = {1.0, 1.0};
    cairo_save(cr);
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
    cairo_set_line_width(cr, 1.0);
    cairo_set_dash(cr, kDash, 2, 0.0);
    // Cairo centres a line on its path, so the half pixel makes a line of width 1 fill whole
    // pixels. For a control from 0 to 100 the path runs from 1.5 to 98.5 and covers pixels 1 and
    // 98.
    cairo_rectangle(cr, rect.left + 1.5, rect.top + 1.5, rect.Width() - 3.0, rect.Height() - 3.0);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void PaintControl(cairo_t* cr, const Skin& skin, const PlacedControl& placed,
                  const PointerState& pointer, CSkinImages& images) {
    const CControl& control = *placed.control;
    const UiRect& rect = placed.rect;
    PaintColour(cr, control, rect);
    PaintAttribute(cr, control, u"bkimage", rect, images);
    switch (control.GetKind()) {
        case ControlKind::Button:
        case ControlKind::Option:
            PaintStateImage(cr, control, pointer, rect, images);
            break;
        case ControlKind::Progress:
            // Returning here instead of breaking skips PaintText, so a progress bar's own text
            // isn't drawn.
            PaintProgress(cr, control, rect, images);
            return;
        case ControlKind::Edit:
            return;  // a text entry of the toolkit shows and edits the text
        default:
            PaintAttribute(cr, control, u"foreimage", rect, images);
            break;
    }
    PaintText(cr, skin, control, rect);
}

}  // namespace

void PaintControls(cairo_t* cr, const Skin& skin, const std::vector<PlacedControl>& placed,
                   const PointerState& pointer, CSkinImages& images) {
    for (const PlacedControl& entry : placed) {
        // Testing the width is enough, as Intersect empties both directions when there is no
        // overlap.
        if (entry.clip.Width() <= 0)
            continue;
        cairo_save(cr);
        cairo_rectangle(cr, entry.clip.left, entry.clip.top, entry.clip.Width(),
                        entry.clip.Height());
        cairo_clip(cr);
        PaintControl(cr, skin, entry, pointer, images);
        // Drawn over the control itself but before its children, which come later in the list and
        // may cover the frame.
        if (entry.control == pointer.focused)
            PaintFocusFrame(cr, entry.rect);
        cairo_restore(cr);
    }
}

}  // namespace ui
