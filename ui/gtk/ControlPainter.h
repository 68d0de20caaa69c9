// Draws the placed controls of a window with cairo and Pango: background colour and image,
// the state picture of buttons and options, the fill of progress bars, and text.
#pragma once

#include <cairo.h>

#include <vector>

#include "ui/Skin.h"
#include "ui/gtk/ControlLayout.h"
#include "ui/gtk/SkinImages.h"

namespace ui {

// What the pointer does to the controls: hovering (hot) and held down on (pushed); and the
// control the keyboard acts on (focused), drawn with a dotted frame.
struct PointerState {
    const CControl* hot = nullptr;
    const CControl* pushed = nullptr;
    const CControl* focused = nullptr;
};

void PaintControls(cairo_t* cr, const Skin& skin, const std::vector<PlacedControl>& placed,
                   const PointerState& pointer, CSkinImages& images);

}  // namespace ui
