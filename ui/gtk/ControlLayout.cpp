/*
 * Flattens a control tree into a list of rectangles and answers lookups on it. LayoutControls
 * starts at the root, and Place works depth first, adding a control before its children and
 * narrowing the clip at each level. Painting therefore runs through the list forwards, while
 * FindClickable searches it backwards to meet the topmost control first. Entries hold plain
 * pointers to the controls, so a list must not be used after its controls are gone.
 */
#include "ui/gtk/ControlLayout.h"

#include <algorithm>

namespace ui {
namespace {

// A pos without width or height counts as no pos, so such a child flows or goes to the corner.
bool HasPos(const CControl& control) {
    const UiRect& pos = control.GetPos();
    return pos.Width() > 0 && pos.Height() > 0;
}

UiRect Intersect(const UiRect& a, const UiRect& b) {
    UiRect both{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
    // Rectangles that don't meet give a negative extent: 0 to 10 against 20 to 30 leaves left 20
    // and right 10. Width and height collapse together, so a caller may test the width alone.
    if (both.Width() <= 0 || both.Height() <= 0)
        return UiRect{};
    return both;
}

int FixedWidth(const CControl& control) {
    return HasPos(control) ? 0 : control.GetWidth();
}

int FixedHeight(const CControl& control) {
    return HasPos(control) ? 0 : control.GetHeight();
}

// The rectangles of the children without a pos of a vertical or horizontal layout.
std::vector<UiRect> FlowChildren(const std::vector<CControl*>& flowing, const UiRect& area,
                                 bool vertical) {
    const int extent = vertical ? area.Height() : area.Width();
    int fixedTotal = 0;
    int stretching = 0;
    for (const CControl* child : flowing) {
        const int size = vertical ? FixedHeight(*child) : FixedWidth(*child);
        fixedTotal += size;
        stretching += size > 0 ? 0 : 1;
    }
    // With an extent of 100, one child fixed at 30 and three without a size, each of the three
    // gets 70 / 3 = 23 and one pixel stays free at the end. Fixed sizes beyond the extent make the
    // share 0, not negative.
    const int share = stretching > 0 ? std::max(0, extent - fixedTotal) / stretching : 0;
    std::vector<UiRect> rects;
    int offset = vertical ? area.top : area.left;
    for (const CControl* child : flowing) {
        int along = vertical ? FixedHeight(*child) : FixedWidth(*child);
        along = along > 0 ? along : share;
        const int across = vertical ? FixedWidth(*child) : FixedHeight(*child);
        if (vertical) {
            const int width = across > 0 ? across : area.Width();
            rects.push_back(UiRect{area.left, offset, area.left + width, offset + along});
        } else {
            const int height = across > 0 ? across : area.Height();
            rects.push_back(UiRect{offset, area.top, offset + along, area.top + height});
        }
        offset += along;
    }
    return rects;
}

UiRect PlaceAtPos(const CControl& child, const UiRect& parent) {
    const UiRect& pos = child.GetPos();
    return UiRect{parent.left + pos.left, parent.top + pos.top, parent.left + pos.right,
                  parent.top + pos.bottom};
}

UiRect PlaceInCorner(const CControl& child, const UiRect& parent) {
    const int width = child.GetWidth() > 0 ? child.GetWidth() : parent.Width();
    const int height = child.GetHeight() > 0 ? child.GetHeight() : parent.Height();
    return UiRect{parent.left, parent.top, parent.left + width, parent.top + height};
}

std::vector<CControl*> ShownChildren(const CControl& parent) {
    std::vector<CControl*> children;
    for (size_t i = 0; i < parent.GetCount(); ++i) {
        CControl* child = parent.GetItemAt(i);
        // The index counts hidden children too, as GetCurSel is compared with the position among
        // all children. A selection that matches no index shows no page.
        const bool isPage =
            parent.GetKind() != ControlKind::TabLayout || static_cast<int>(i) == parent.GetCurSel();
        if (child->IsVisible() && isPage)
            children.push_back(child);
    }
    return children;
}

void Place(CControl& control, const UiRect& rect, const UiRect& parentClip,
           std::vector<PlacedControl>& placed) {
    const UiRect clip = Intersect(rect, parentClip);
    placed.push_back(PlacedControl{&control, rect, clip});
    const std::vector<CControl*> children = ShownChildren(control);
    const bool vertical = control.GetKind() == ControlKind::VerticalLayout;
    const bool flows = vertical || control.GetKind() == ControlKind::HorizontalLayout;
    std::vector<CControl*> flowing;
    for (CControl* child : children) {
        if (flows && !HasPos(*child))
            flowing.push_back(child);
    }
    // Children are laid out in the full rect, not in the clip, so a partly covered parent keeps
    // its children in place and merely cuts them off.
    const std::vector<UiRect> flowRects = FlowChildren(flowing, rect, vertical);
    size_t next = 0;
    for (CControl* child : children) {
        UiRect childRect;
        if (HasPos(*child)) {
            childRect = PlaceAtPos(*child, rect);
        } else if (flows) {
            // The flow rectangles were made in child order with the same test as here, so next
            // stays in step; change both conditions together.
            childRect = flowRects[next++];
        } else {
            childRect = PlaceInCorner(*child, rect);
        }
        Place(*child, childRect, clip, placed);
    }
}

bool IsClickableKind(ControlKind kind) {
    return kind == ControlKind::Button || kind == ControlKind::Option || kind == ControlKind::Edit;
}

// Right and bottom are outside, so a point on the edge shared by two neighbours belongs to one of
// them.
bool Contains(const UiRect& rect, int x, int y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

}  // namespace

std::vector<PlacedControl> LayoutControls(CControl& root, const UiSize& client) {
    std::vector<PlacedControl> placed;
    if (root.IsVisible()) {
        const UiRect window{0, 0, client.cx, client.cy};
        Place(root, window, window, placed);
    }
    return placed;
}

CControl* FindClickable(const std::vector<PlacedControl>& placed, int x, int y) {
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        // Labels, containers and disabled controls are passed over, so a button beneath a label is
        // still found. Testing the clip keeps parts cut off by an ancestor from taking clicks.
        if (IsClickableKind(it->control->GetKind()) && it->control->IsEnabled() &&
            Contains(it->clip, x, y)) {
            return it->control;
        }
    }
    return nullptr;
}

// The result points into the list, so it is valid until the list is changed or destroyed.
const PlacedControl* FindPlaced(const std::vector<PlacedControl>& placed, const CControl* control) {
    auto found = std::find_if(placed.begin(), placed.end(),
                              [&](const PlacedControl& entry) { return entry.control == control; });
    return found == placed.end() ? nullptr : &*found;
}

}  // namespace ui
