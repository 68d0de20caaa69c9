/*
 * Paints a picture by reducing each case to PaintPiece, which scales one source box onto one
 * target box. PaintImage works out the source box in the skin's pixels, derives the target box
 * from it, and then paints either a single piece or the nine that Spans cuts out of both boxes.
 * Nothing is kept between calls.
 */
#include "ui/gtk/ImagePainter.h"

#include <algorithm>
#include <array>

namespace ui {
namespace {

struct Box {
    double x, y, width, height;
};

// One piece: the source box of the picture scaled onto the target box. Edges are padded so
// stretched pieces do not fade into transparency at their borders.
void PaintPiece(cairo_t* cr, cairo_surface_t* picture, const Box& source, const Box& target) {
    // A nine-patch with a zero border yields empty pieces, and an empty source would make the
    // scale below divide by zero.
    if (source.width <= 0 || source.height <= 0 || target.width <= 0 || target.height <= 0)
        return;
    // The sub-surface ends at the piece's own edge, so the padding repeats that edge and does not
    // pick up neighbouring pixels of the picture.
    cairo_surface_t* part = cairo_surface_create_for_rectangle(picture, source.x, source.y,
                                                               source.width, source.height);
    cairo_save(cr);
    cairo_rectangle(cr, target.x, target.y, target.width, target.height);
    cairo_clip(cr);
    // Moved first and scaled second, so the piece's top left lands on the target's corner: 10
    // pixels onto 200 are then scaled by 20 from there.
    cairo_translate(cr, target.x, target.y);
    cairo_scale(cr, target.width / source.width, target.height / source.height);
    cairo_set_source_surface(cr, part, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(part);
}

// The three spans of one axis: border, middle, border; the borders shrink when the target
// is smaller than both of them.
std::array<std::pair<double, double>, 3> Spans(double start, double length, double first,
                                               double last) {
    // Borders of 10 and 30 in a length of 100 leave a middle of 60. In a length of 20 they shrink
    // in proportion to 5 and 15, and the middle becomes 0.
    const double total = first + last;
    if (total > length && total > 0) {
        first = length * first / total;
        last = length - first;
    }
    return {
        {{start, first}, {start + first, length - first - last}, {start + length - last, last}}};
}

void PaintNinePatch(cairo_t* cr, cairo_surface_t* picture, const Box& source, const Box& target,
                    const UiRect& corner) {
    // Source and target are cut with the same border sizes, so the corners are drawn unscaled
    // unless one of the boxes is too small for its borders.
    const auto sourceX = Spans(source.x, source.width, corner.left, corner.right);
    const auto sourceY = Spans(source.y, source.height, corner.top, corner.bottom);
    const auto targetX = Spans(target.x, target.width, corner.left, corner.right);
    const auto targetY = Spans(target.y, target.height, corner.top, corner.bottom);
    for (size_t row = 0; row < 3; ++row) {
        for (size_t column = 0; column < 3; ++column) {
            PaintPiece(cr, picture,
                       Box{sourceX[column].first, sourceY[row].first, sourceX[column].second,
                           sourceY[row].second},
                       Box{targetX[column].first, targetY[row].first, targetX[column].second,
                           targetY[row].second});
        }
    }
}

// In the skin's pixels: a @2x picture (device scale 2) has twice as many of its own, and cairo
// takes the skin's for its parts and its drawing alike.
Box SourceBox(cairo_surface_t* picture, const ImageAttribute& image) {
    double scaleX = 1;
    double scaleY = 1;
    cairo_surface_get_device_scale(picture, &scaleX, &scaleY);
    // A picture 64 pixels wide with a device scale of 2 counts as 32 here.
    const double width = cairo_image_surface_get_width(picture) / scaleX;
    const double height = cairo_image_surface_get_height(picture) / scaleY;
    if (!image.hasSource)
        return Box{0, 0, width, height};
    const double left = std::clamp<double>(image.source.left, 0, width);
    const double top = std::clamp<double>(image.source.top, 0, height);
    // The lower bound is the clamped left, so a reversed or outlying source gives a width of 0,
    // not a negative one. In a picture 32 wide, 40 to 50 becomes 32 to 32, which PaintPiece skips.
    const double right = std::clamp<double>(image.source.right, left, width);
    const double bottom = std::clamp<double>(image.source.bottom, top, height);
    return Box{left, top, right - left, bottom - top};
}

Box TargetBox(const Box& source, const ImageAttribute& image, const UiRect& control,
              ImagePlacement placement) {
    // The dest part counts from the control's top left corner and takes precedence over the
    // placement.
    if (image.hasDest) {
        return Box{static_cast<double>(control.left + image.dest.left),
                   static_cast<double>(control.top + image.dest.top),
                   static_cast<double>(image.dest.Width()),
                   static_cast<double>(image.dest.Height())};
    }
    if (placement == ImagePlacement::Centre) {
        // Whole pixels, so the picture stays sharp.
        const int width = static_cast<int>(source.width);
        const int height = static_cast<int>(source.height);
        // A control 101 wide and a picture 32 wide give an offset of 34. A picture larger than the
        // control gets a negative offset and sticks out on both sides.
        return Box{static_cast<double>(control.left + (control.Width() - width) / 2),
                   static_cast<double>(control.top + (control.Height() - height) / 2), source.width,
                   source.height};
    }
    return Box{static_cast<double>(control.left), static_cast<double>(control.top),
               static_cast<double>(control.Width()), static_cast<double>(control.Height())};
}

}  // namespace

void PaintImage(cairo_t* cr, cairo_surface_t* picture, const ImageAttribute& image,
                const UiRect& controlRect, ImagePlacement placement) {
    const Box source = SourceBox(picture, image);
    const Box target = TargetBox(source, image, controlRect, placement);
    if (image.hasCorner) {
        PaintNinePatch(cr, picture, source, target, image.corner);
    } else {
        PaintPiece(cr, picture, source, target);
    }
}

}  // namespace ui
