#pragma once
// How the recorder speaks to whoever runs it: one line per message on standard error, with the
// journal's priority prefix when standard error is the journal, and the service manager's
// notifications (ready, status, watchdog) when it runs as a notify service.
#include <QString>

namespace orvanel {
class Error;
}

namespace orvanel::recorder {

enum class Priority { Error = 3, Warning = 4, Info = 6 };

// "orvanel-recorder[source]: text", or "orvanel-recorder: text" without a source; "<N>" before it
// when JOURNAL_STREAM names the file that standard error is.
void say(Priority priority, const QString& source, const QString& text);

// The system's own words for an errno value ("No space left on device").
QString systemErrorText(int errnoValue);
// What went wrong in a file step, in the system's words where it gave an errno value.
QString errorText(const Error& error);

// To the service manager, when NOTIFY_SOCKET is set: ready (with a status line), a new status
// line, a watchdog ping. Nothing without it, or in a build without libsystemd.
void notifyReady(const QString& status);
void notifyStatus(const QString& status);
void notifyWatchdog();
// Milliseconds between watchdog pings the service manager asks for (half its timeout), or 0.
int watchdogIntervalMs();

}  // namespace orvanel::recorder
