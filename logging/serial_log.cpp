#include "logging/serial_log.h"

namespace orvanel {

void Button4_StartClick(TOpenDialog&) {}
void Button5_StopClick() {}
bool loggingOn() { return false; }
void appendStatusLine(const QByteArray&) {}
void Button6_PlotDacClick(TOpenDialog&) {}

}  // namespace orvanel
