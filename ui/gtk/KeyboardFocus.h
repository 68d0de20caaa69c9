// The keyboard's way through the drawn controls of a window: Tab and Shift+Tab step through
// the enabled buttons and options in the order they are drawn, space and Return click the one
// that has the focus. The edits are GTK entries of their own and take part in GTK's focus
// chain beside the drawing area. Stateless.
#pragma once

#include <vector>

#include "ui/gtk/ControlLayout.h"

namespace ui {

// The controls the keyboard can reach, in drawing order.
std::vector<CControl*> FocusOrder(const std::vector<PlacedControl>& placed);

// The control after (or before) current in the order; the first (or last) when current is
// not in it; null past the end, where the focus leaves the drawn controls.
CControl* NextFocus(const std::vector<CControl*>& order, const CControl* current, bool forward);

}  // namespace ui
