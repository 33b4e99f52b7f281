/*
 * Turns event log lines into marks for the trends: markOf builds a mark from one line's time, kind
 * and text, and markAll refills a whole set through it, passing over lines that give none.
 */
#include "app/event_marks.h"

#include "records/event_lines.h"

namespace orvanel {

std::optional<TrendMark> markOf(const QString& line) {
    const std::optional<qint64> time = eventTime(line);
    // A mark needs a place in time, so a line without a readable one gives none.
    if (!time) return std::nullopt;
    TrendMarkKind kind;
    switch (eventKind(line)) {
        case EventKind::ProgramStarted:
            kind = TrendMarkKind::ProgramStarted;
            break;
        case EventKind::ProgramEnded:
            kind = TrendMarkKind::ProgramEnded;
            break;
        case EventKind::ProgramStopped:
            kind = TrendMarkKind::ProgramStopped;
            break;
        case EventKind::HoldoverStarted:
            kind = TrendMarkKind::HoldoverStarted;
            break;
        case EventKind::HoldoverEnded:
            kind = TrendMarkKind::HoldoverEnded;
            break;
        case EventKind::CommandSent:
            kind = TrendMarkKind::Command;
            break;
        case EventKind::PortLost:
            kind = TrendMarkKind::PortLost;
            break;
        case EventKind::PortBack:
            kind = TrendMarkKind::PortBack;
            break;
        // Any kind not listed above ends here, so kind is always set at the return below. A new
        // kind gets no mark until it has a case.
        case EventKind::Other:
        default:
            return std::nullopt;
    }
    return TrendMark{*time, kind, eventText(line)};
}

void markAll(TrendMarks& marks, const std::deque<QString>& lines) {
    marks.clear();
    for (const QString& line : lines)
        if (auto mark = markOf(line)) marks.add(std::move(*mark));
}

}  // namespace orvanel
