// The keyboard's way through the controls of a window: Tab and Shift+Tab step through the
// enabled buttons, options and edits in the order they are drawn, round from the last to the
// first; space and Return click the drawn control that has the focus. The edits are GTK
// entries of their own, which the window moves the focus into itself: GTK's own chain would
// put every drawn control (one drawing area) before every entry. Stateless.
#pragma once

#include <vector>

#include "ui/gtk/ControlLayout.h"

namespace ui {

// The controls the keyboard can reach, in drawing order.
std::vector<CControl*> FocusOrder(const std::vector<PlacedControl>& placed);

// The control after (or before) current in the order, round past the ends; the first (or
// last) when current is not in it; null only when the order is empty.
CControl* NextFocus(const std::vector<CControl*>& order, const CControl* current, bool forward);

}  // namespace ui
