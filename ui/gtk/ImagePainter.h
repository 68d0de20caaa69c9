// Draws one image attribute of a control: the source part of the picture into the dest part
// of the control, as a nine-patch when a corner is given (the borders keep their size, the
// edges stretch along and the middle both ways).
#pragma once

#include <cairo.h>

#include "ui/ImageAttribute.h"
#include "ui/UiRect.h"

namespace ui {

enum class ImagePlacement {
    Stretch,  // fill dest (the control when the attribute gives none)
    Centre,   // natural size, centred in the control, when the attribute gives no dest
};

void PaintImage(cairo_t* cr, cairo_surface_t* picture, const ImageAttribute& image,
                const UiRect& controlRect, ImagePlacement placement = ImagePlacement::Stretch);

}  // namespace ui
