// Built only by the layering test: code of the device layer that reaches for a window above it.
// It must not compile, because the device layer's targets do not see the monitor's headers.
#include "monitor/Terminal.h"
