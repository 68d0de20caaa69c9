// Where the shown controls of a window sit, in window pixels, in the order they are drawn.
//
// Layout rules of our skins:
// - the root control fills the window;
// - a control with a pos is placed at that rectangle inside its parent;
// - in a VerticalLayout / HorizontalLayout, the children without a pos follow each other
//   down / across: each takes its fixed height / width, and those without one share what is
//   left equally; across the layout they take their fixed size or the whole extent;
// - in any other container a child without a pos sits at the parent's top left with its
//   fixed size, or fills the parent where it has none;
// - hidden controls, and the pages a TabLayout does not show, take no room and are skipped.
#pragma once

#include <vector>

#include "ui/Control.h"
#include "ui/UiRect.h"

namespace ui {

struct PlacedControl {
    CControl* control;
    UiRect rect;  // where the control is, in window pixels
    UiRect clip;  // the part of rect inside every ancestor: what may be drawn
};

// Parents come before their children.
std::vector<PlacedControl> LayoutControls(CControl& root, const UiSize& client);

// The topmost enabled button, option or edit under the point; null over anything else.
CControl* FindClickable(const std::vector<PlacedControl>& placed, int x, int y);

// The placed entry of a control, null when it is not shown.
const PlacedControl* FindPlaced(const std::vector<PlacedControl>& placed, const CControl* control);

}  // namespace ui
