/*
 * Keeps a plain pointer to the registered shell, which is never deleted here, and forwards three
 * window calls to it unless the pointer is null.
 */
#include "platform/window_shell.h"

namespace orvanel {

namespace {
WindowShell* g_shell = nullptr;
}

void setWindowShell(WindowShell* shell) {
    g_shell = shell;
}

void placeFromSettings(TForm& form, int leftSlot, int topSlot) {
    if (g_shell) g_shell->placeFromSettings(form, leftSlot, topSlot);
}

void portWindowShown() {
    if (g_shell) g_shell->portWindowShown();
}

void portWindowClosed() {
    if (g_shell) g_shell->portWindowClosed();
}

}  // namespace orvanel
