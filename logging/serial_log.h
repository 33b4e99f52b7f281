#pragma once
// Serial port logging: Start, Stop and the append of each status line. Logging is on exactly
// while the toolbar's Start button is disabled.
#include <QByteArray>

namespace orvanel {

class TOpenDialog;

void Button4_StartClick(TOpenDialog& dialog);
void Button5_StopClick();
bool loggingOn();
// The receive cycle's hook: the status line's 36 characters and CR LF, flushed at once.
void appendStatusLine(const QByteArray& text36);

// The DAC plot of a chosen log file.
void Button6_PlotDacClick(TOpenDialog& dialog);

}  // namespace orvanel
