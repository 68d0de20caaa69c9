/*
 * Derives the Tab order from the laid-out controls and steps through it, wrapping at both ends.
 */
#include "ui/gtk/KeyboardFocus.h"

#include <algorithm>

namespace ui {

std::vector<CControl*> FocusOrder(const std::vector<PlacedControl>& placed) {
    std::vector<CControl*> order;
    for (const PlacedControl& entry : placed) {
        const ControlKind kind = entry.control->GetKind();
        // An empty clip means nothing of the control can be seen, so the focus must not land
        // there.
        if ((kind == ControlKind::Button || kind == ControlKind::Option ||
             kind == ControlKind::Edit) &&
            entry.control->IsEnabled() && entry.clip.Width() > 0 && entry.clip.Height() > 0)
            order.push_back(entry.control);
    }
    return order;
}

CControl* NextFocus(const std::vector<CControl*>& order, const CControl* current, bool forward) {
    if (order.empty())
        return nullptr;
    const auto found = std::find(order.begin(), order.end(), current);
    if (found == order.end())
        return forward ? order.front() : order.back();
    // In the order A, B, C, forward from C gives A and backward from A gives C; a lone control is
    // its own neighbour.
    if (forward)
        return found + 1 == order.end() ? order.front() : *(found + 1);
    return found == order.begin() ? order.back() : *(found - 1);
}

}  // namespace ui
