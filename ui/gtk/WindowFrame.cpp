/*
 * Decides once, at construction, whether the window is translucent, and the other methods follow
 * that choice. A translucent window gets margins in which PaintFrame draws the shadow; otherwise
 * the margins stay zero and ShapeWindow cuts the corners out of the window itself. PaintFrame
 * leaves its translation and clip on the context, so it has to run before the content is drawn
 * there.
 */
#include "ui/gtk/WindowFrame.h"

#include <cmath>

#include "ui/gtk/ImagePainter.h"

namespace ui {
namespace {

std::u16string WindowAttribute(const Skin& skin, const char16_t* name) {
    auto found = skin.windowAttributes.find(name);
    return found == skin.windowAttributes.end() ? std::u16string() : found->second;
}

// Cairo's angles grow clockwise on screen, so the arcs run from the top right corner round to the
// top left. Each arc is joined to the last by a straight line, which supplies the sides.
void AddRoundedRect(cairo_t* cr, double width, double height, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, width - radius, radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, width - radius, height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, radius, height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

// The skin is kept by reference and read again on painting, so it must outlive the frame.
CWindowFrame::CWindowFrame(GtkWidget* window, const Skin& skin) : m_skin(skin) {
    UiSize round;
    if (ParseSize(WindowAttribute(skin, u"roundcorner"), round))
        m_cornerRadius = std::max(round.cx, round.cy);
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    UiRect shadow;
    if (visual == nullptr || !gdk_screen_is_composited(screen) ||
        WindowAttribute(skin, u"shadowimage").empty() ||
        !ParseRect(WindowAttribute(skin, u"shadowcorner"), shadow)) {
        return;
    }
    m_translucent = true;
    m_margins = shadow;
    gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
}

UiSize CWindowFrame::NativeSize(const UiSize& content) const {
    return UiSize{content.cx + m_margins.left + m_margins.right,
                  content.cy + m_margins.top + m_margins.bottom};
}

void CWindowFrame::PaintFrame(cairo_t* cr, CSkinImages& images, const UiSize& content) const {
    if (m_translucent) {
        cairo_save(cr);
        // SOURCE replaces the old pixels, alpha included; with the default OVER, painting a fully
        // transparent colour would change nothing.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        ImageAttribute shadow;
        if (ParseImageAttribute(WindowAttribute(m_skin, u"shadowimage"), shadow)) {
            shadow.hasCorner = true;
            // The margins double as the picture's corner sizes, replacing any the attribute gave.
            shadow.corner = m_margins;
            if (cairo_surface_t* picture = images.Get(shadow.file, cr)) {
                const UiSize size = NativeSize(content);
                PaintImage(cr, picture, shadow, UiRect{0, 0, size.cx, size.cy});
            }
        }
    }
    cairo_translate(cr, m_margins.left, m_margins.top);
    if (m_cornerRadius > 0) {
        AddRoundedRect(cr, content.cx, content.cy, m_cornerRadius);
    } else {
        cairo_rectangle(cr, 0, 0, content.cx, content.cy);
    }
    cairo_clip(cr);
}

void CWindowFrame::ShapeWindow(GtkWidget* window, const UiSize& content) const {
    if (m_translucent || m_cornerRadius <= 0)
        return;
    const cairo_rectangle_int_t whole{0, 0, content.cx, content.cy};
    cairo_region_t* shape = cairo_region_create_rectangle(&whole);
    const int radius = m_cornerRadius;
    for (int row = 0; row < radius; ++row) {
        // How far the arc stays inside the square corner on this pixel row.
        const double fromCentre = radius - row - 0.5;
        // Measured at the middle of the row: with radius 8, row 0 is 7.5 from the centre, and 8 -
        // sqrt(64 - 56.25) = 5.2 gives a cut of 5. The next rows cut 3, 2, 1, 1 and then 0.
        const int cut = static_cast<int>(
            std::lround(radius - std::sqrt(radius * radius - fromCentre * fromCentre)));
        if (cut <= 0)
            continue;
        // The arc is symmetrical, so one cut serves both ends of this row and of its mirror row at
        // the bottom.
        const cairo_rectangle_int_t corners[] = {{0, row, cut, 1},
                                                 {content.cx - cut, row, cut, 1},
                                                 {0, content.cy - 1 - row, cut, 1},
                                                 {content.cx - cut, content.cy - 1 - row, cut, 1}};
        for (const cairo_rectangle_int_t& corner : corners)
            cairo_region_subtract_rectangle(shape, &corner);
    }
    gtk_widget_shape_combine_region(window, shape);
    cairo_region_destroy(shape);
}

}  // namespace ui
