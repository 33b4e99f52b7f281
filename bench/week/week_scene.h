#pragma once
// A week at the device in minutes: the real program in real windows under a window manager,
// against the emulator playing status lines at a compressed pace, with what a week brings: the
// adapter pulled and plugged back, its link replaced while it is away, exports onto a full disk,
// the program killed during Quit. It tells what that left: lines sent against lines logged, the
// event log's port events, the files the exports would have replaced, the settings file after
// each kill, and the program's memory and open files along the way.
//
// The receive cycle takes one line a tick, once a second, so a line comes every windowMs (more
// than a second) here; the trend ring's 170,000 lines are the in-process run's part (ring_fill).
#include <QString>
#include <QStringList>

#include "desktop.h"

namespace orvanel::e2e {

struct WeekOptions {
    int unplugs = 2;          // times the adapter is pulled and plugged back
    int linesBetween = 5;     // status lines before each unplug, and after the last
    int windowMs = 1500;      // real milliseconds from one status line to the next
    double pauseSeconds = 3;  // how long the adapter stays out
    // While the adapter is out, its COM1 link is removed and made again a moment later, as a
    // udev rule or the emulator may do it.
    bool replaceLinkWhileLost = false;
    int quitKills = 3;  // starts killed just after Quit is pressed, each a few milliseconds later
    // A folder where a small file system is mounted for the exports (as root); empty: no exports.
    QString fullDisk;
};

struct WeekFigures {
    int linesSent = 0;      // status lines the emulator wrote to an open port, logging on
    int linesLogged = 0;    // lines in the log file
    int linesMissing = 0;   // sent, not logged
    int linesNotSent = 0;   // logged, never sent (must be none)
    bool logInOrder = false;  // the logged lines are the sent ones, in their order, none twice
    int portLost = 0, portBack = 0;  // the event log's port events
    bool loggingStopped = false;     // the event log's last line, once the program ended
    int exportBoxes = 0;             // error boxes of the exports onto the full disk
    int exportsKeptOld = 0;          // files they would have replaced, found as they were
    int exportsLeftBehind = 0;       // other files left on that disk
    bool exportsRun = false;
    int killsOldKept = 0, killsNewWritten = 0, killsTorn = 0;
    QStringList killsLeftBehind;  // files beside the settings file after the kills
    Resources atStart, afterLogging, atEnd;
    int exitCode = -1;
    QStringList problems;  // what did not come as it should (a window, a file)
};

// Runs the scene on an X server of its own. Needs ORVANEL_APP and ORVANEL_SIM (the programs) and
// a running QCoreApplication.
WeekFigures runWeekScene(const WeekOptions& options);

// The figures as a few lines of text.
QString describe(const WeekOptions& options, const WeekFigures& figures);

}  // namespace orvanel::e2e
