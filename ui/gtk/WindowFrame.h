// The frame of a skinned window: a soft drop shadow drawn from the skin's shadow picture
// where a compositor blends translucent windows, and the skin's rounded corners (clipped
// when drawing there, cut into the window's shape elsewhere).
#pragma once

#include <gtk/gtk.h>

#include "ui/Skin.h"
#include "ui/gtk/SkinImages.h"

namespace ui {

class CWindowFrame {
public:
    // Picks the translucent visual for the window when the screen is composited and the
    // skin has a shadow; call before the window is realised.
    CWindowFrame(GtkWidget* window, const Skin& skin);

    // The shadow's room around the content; zero without a compositor.
    const UiRect& GetMargins() const { return m_margins; }
    // Content size plus margins.
    UiSize NativeSize(const UiSize& content) const;

    // Before the content: clears the window, draws the shadow, moves the origin to the
    // content and clips to its rounded outline.
    void PaintFrame(cairo_t* cr, CSkinImages& images, const UiSize& content) const;
    // Cuts the rounded corners out of the window's shape when there is no compositor.
    void ShapeWindow(GtkWidget* window, const UiSize& content) const;

private:
    const Skin& m_skin;
    bool m_translucent = false;
    UiRect m_margins;
    int m_cornerRadius = 0;
};

}  // namespace ui
