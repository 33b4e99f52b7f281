#pragma once
// Asks an X window to close, as a window manager does for its close box (WM_DELETE_WINDOW).
// Kept apart from Qt's headers, which Xlib's macros would break.
void sendCloseRequest(const char* display, unsigned long window);
