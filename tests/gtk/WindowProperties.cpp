/*
 * Reads a GTK window's WM_CLASS and _NET_WM_ICON back from the X server. Both readers go through
 * XWindowOf first, which yields the Xlib display and window id, and fails for a window that is
 * null, unrealized or not on X11.
 */
#include "tests/gtk/WindowProperties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

bool XWindowOf(GtkWindow* window, Display*& display, ::Window& xid) {
    GdkWindow* shown = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (shown == nullptr || !GDK_IS_X11_WINDOW(shown))
        return false;
    display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(shown));
    xid = GDK_WINDOW_XID(shown);
    return true;
}

}  // namespace

bool ReadWindowClass(GtkWindow* window, WindowClass& out) {
    Display* display = nullptr;
    ::Window xid = 0;
    XClassHint hint{};
    if (!XWindowOf(window, display, xid) || XGetClassHint(display, xid, &hint) == 0)
        return false;
    out = WindowClass{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    // Xlib allocated both strings; they are freed only after the copy above.
    XFree(hint.res_name);
    XFree(hint.res_class);
    return true;
}

std::vector<int> WindowIconSizes(GtkWindow* window) {
    Display* display = nullptr;
    ::Window xid = 0;
    std::vector<int> sizes;
    if (!XWindowOf(window, display, xid))
        return sizes;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, xid, XInternAtom(display, "_NET_WM_ICON", False), 0, 1L << 24,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return sizes;
    }
    // Width, height and the pixels, for each picture in turn (32-bit items come as longs).
    const auto* words = reinterpret_cast<const unsigned long*>(data);
    // A 16x16 picture takes 2 + 256 items, so the next width is at 258. A zero width or height
    // ends the walk, as the step would be meaningless.
    for (unsigned long at = 0; at + 2 <= count && words[at] > 0 && words[at + 1] > 0;
         at += 2 + words[at] * words[at + 1]) {
        sizes.push_back(words[at] == words[at + 1] ? static_cast<int>(words[at]) : 0);
    }
    XFree(data);
    return sizes;
}
