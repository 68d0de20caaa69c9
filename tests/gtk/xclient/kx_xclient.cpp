// Another X client, as a desktop's window manager or a person's keyboard would be, for the
// window tests: it finds a top-level window by its title and
//   kx_xclient close <title>            sends it the close request (WM_DELETE_WINDOW);
//   kx_xclient keys <title> <key>...    gives it the input focus and types the keys (X key
//                                       names such as Tab, space, Return) through XTEST;
//   kx_xclient damage <title> <seconds> watches it that long and prints how often its pixels
//                                       were drawn (DAMAGE reports, one a redraw; bench/).
// Exit code: 0 done, 1 usage, 2 no such window, 3 no XTEST or DAMAGE, 4 no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string WindowTitle(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr)
        XFree(data);
    return title;
}

// Depth first below root: the first mapped window with that title.
Window FindByTitle(Display* display, Window root, const std::string& title) {
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable && WindowTitle(display, children[i]) == title) {
            found = children[i];
        } else {
            found = FindByTitle(display, children[i], title);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

void SendClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

int TypeKeys(Display* display, Window window, char** keys, int count) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
        return 3;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    usleep(100 * 1000);  // the window takes the focus before the first key
    for (int i = 0; i < count; ++i) {
        const KeySym symbol = XStringToKeysym(keys[i]);
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
        if (code == 0) {
            std::fprintf(stderr, "kx_xclient: no key %s\n", keys[i]);
            return 1;
        }
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
        usleep(50 * 1000);
    }
    return 0;
}

// Each report is subtracted at once, so the next drawing sends the next one: the count is of
// redraws, whatever their size.
int CountDamage(Display* display, Window window, double seconds) {
    int eventBase = 0;
    int errorBase = 0;
    if (!XDamageQueryExtension(display, &eventBase, &errorBase))
        return 3;
    const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    // The server reports a window's whole area once as it creates the damage object, before
    // the reply to this round trip: that report is the starting point, not a redraw.
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
    XDamageSubtract(display, damage, None, None);
    long reports = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == eventBase + XDamageNotify) {
                ++reports;
                XDamageSubtract(display, damage, None, None);
            }
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        poll(&connection, 1, static_cast<int>(left.count()) + 1);
    }
    XDamageDestroy(display, damage);
    std::printf("%ld\n", reports);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool known =
        argc >= 3 && (std::strcmp(argv[1], "close") == 0 || std::strcmp(argv[1], "keys") == 0 ||
                      (std::strcmp(argv[1], "damage") == 0 && argc == 4));
    if (!known) {
        std::fprintf(stderr, "usage: kx_xclient close|keys|damage <title> [key...|seconds]\n");
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 4;
    const Window window = FindByTitle(display, DefaultRootWindow(display), argv[2]);
    int code = 2;
    if (window != 0 && std::strcmp(argv[1], "close") == 0) {
        SendClose(display, window);
        code = 0;
    } else if (window != 0 && std::strcmp(argv[1], "damage") == 0) {
        code = CountDamage(display, window, std::atof(argv[3]));
    } else if (window != 0) {
        code = TypeKeys(display, window, argv + 3, argc - 3);
    }
    XCloseDisplay(display);
    return code;
}
