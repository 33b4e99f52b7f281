#pragma once
// What an event line is about, told from its text, so that the lines of earlier runs (read back
// from the history) are told apart as well as this run's: the trends mark the program's starts
// and ends, holdovers, commands sent and a port lost and back on their time axis.
#include <QString>
#include <optional>

namespace orvanel {

enum class EventKind {
    Other,
    ProgramStarted,
    ProgramEnded,    // Quit, a signal, the session's end
    ProgramStopped,  // a run that ended without a word: killed, crashed, the power gone
    HoldoverStarted,
    HoldoverEnded,
    CommandSent,
    PortLost,
    PortBack,
    Silence,       // no status line for two windows
    SilenceEnded,  // status lines again
};

// The UTC time an event line starts with ("2026-12-21T02:00:00.123Z "), or nothing.
std::optional<qint64> eventTime(const QString& line);
// The event after the time.
QString eventText(const QString& line);
EventKind eventKind(const QString& line);

}  // namespace orvanel
