/*
 * Opens its own display connection for a single client message to the window, and returns without
 * sending or reporting anything when the display cannot be opened.
 */
#include "x11_close.h"

#include <X11/Xlib.h>

void sendCloseRequest(const char* displayName, unsigned long window) {
    Display* display = XOpenDisplay(displayName);
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // With format 32, Xlib takes the values from data.l, as longs.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}
