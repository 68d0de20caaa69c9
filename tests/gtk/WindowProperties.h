// What the window system holds about a shown GTK window, read as another X client would (a
// taskbar, a window switcher). Kept apart: X11's headers define macros (None, Success, Bool)
// that the project's own headers name.
#pragma once

#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

struct WindowClass {
    std::string name;  // WM_CLASS instance part
    std::string type;  // WM_CLASS class part
};

// False when the window is not realized on X11 or has no WM_CLASS.
bool ReadWindowClass(GtkWindow* window, WindowClass& out);
// The sizes of the square pictures in _NET_WM_ICON, in their order; empty without one. A
// picture that is not square is listed as 0.
std::vector<int> WindowIconSizes(GtkWindow* window);
