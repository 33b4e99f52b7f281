#pragma once
// What a window manager made of a window: its frame's place and size on the screen, and whether a
// window manager runs at all. Kept apart from Qt's headers, which Xlib's macros would break.

struct OuterGeometry {
    int x = 0, y = 0, width = 0, height = 0;  // the frame, borders included; the window itself without one
    bool found = false;
};

// The outer geometry of a top-level window: that of its ancestor that is a child of the root.
OuterGeometry outerGeometry(const char* display, unsigned long window);

// True once a window manager that follows the EWMH has announced itself on the root window.
bool windowManagerRunning(const char* display);
