/*
 * Opens its own short connection to the named display for each question: where a window's
 * outermost frame lies, and whether a window manager has announced itself on the root window.
 */
#include "x11_frames.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

OuterGeometry outerGeometry(const char* displayName, unsigned long window) {
    OuterGeometry outer;
    Display* display = XOpenDisplay(displayName);
    if (!display) return outer;
    Window current = window;
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        // A window manager that adds frames puts the window inside one, so the ancestor directly
        // under the root is measured.
        if (parent == root || parent == 0) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(display, current, &a)) {
                // X leaves the border out of the size: width 100 with border 1 gives 102.
                outer = {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width, true};
            }
            break;
        }
        current = parent;
    }
    XCloseDisplay(display);
    return outer;
}

bool windowManagerRunning(const char* displayName) {
    Display* display = XOpenDisplay(displayName);
    if (!display) return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    // A property that is absent also returns Success, with no items, so the count decides.
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &items, &after, &data) == Success &&
                       items == 1;
    if (data) XFree(data);
    XCloseDisplay(display);
    return found;
}
