#pragma once
// Serial port logging: Start, Stop and the append of each status line, into the log of the
// device's session (logging/session_log.h). Logging is on exactly while the toolbar's Start button
// is disabled, and the log file is open exactly then.
#include <QByteArray>
#include <QString>

#include "logging/session_log.h"

class QAbstractButton;

namespace orvanel {

class TOpenDialog;
class TextFile;

// The session whose log Start and Stop work on, bound by the program while the session lives.
void bindSessionLog(SessionLog* log);
// The toolbar's Start and Stop buttons, which show the logging state: Start is disabled exactly
// while logging runs. The toolbar binds them when it is made and unbinds them when it goes.
void bindLoggingButtons(QAbstractButton* start, QAbstractButton* stop);

void Button4_StartClick(TOpenDialog& dialog);
void Button5_StopClick();
// The program ends: logging that is on ends with it, its observer told as by Stop. A file that
// fails to close is told on the debug output, since no box can be answered any more.
void endLogging();
bool loggingOn();
// The receive cycle's hook: the status line's 36 characters and CR LF, flushed at once.
void appendStatusLine(const QByteArray& text36);

// The session's log file, bound to the path chosen last in Start.
TextFile& logFile();

using LogOpenMode = SessionLog::OpenMode;
// Opens the bound log file and turns logging on. When it cannot be opened, logging is off.
void openLogFile(LogOpenMode mode);

// Where the plot makes its scratch copy of the chosen log: the program's own folder (the one its
// settings file is in), or, given an empty folder (one this user cannot write), a temporary
// folder of the plot's own. Until it is set, the current folder.
void setPlotScratchFolder(const QString& folder);
// The folder now; throws when the temporary folder cannot be made.
QString plotScratchFolder();

// The DAC plot of a chosen log file: the log is read on a worker and the plot window shown when
// it is in (or the error box, when it cannot be plotted). The scratch copy is removed once read.
void Button6_PlotDacClick(TOpenDialog& dialog);
// Whether a log is being read for the plot.
bool plotReading();

}  // namespace orvanel
