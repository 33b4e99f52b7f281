/*
 * Reads an event line back into its time, its text and its kind, the kind by comparing the text
 * with the wording EventLog writes. The two must change together: a sentence reworded there and
 * not here falls to Other, and lines already kept in a history still have the old wording.
 */
#include "records/event_lines.h"

#include "platform/utc_time.h"

namespace orvanel {

namespace {
constexpr int kTextFrom = kUtcTextLength + 1;
}

std::optional<qint64> eventTime(const QString& line) {
    // The size is tested first, so the index of the space lies within the line. A time and a space
    // with no event after them still pass.
    if (line.size() < kTextFrom || line[kUtcTextLength] != QLatin1Char(' ')) return std::nullopt;
    return parseUtcMs(line.left(kUtcTextLength).toLatin1());
}

QString eventText(const QString& line) {
    return line.mid(kTextFrom);
}

EventKind eventKind(const QString& line) {
    if (!eventTime(line)) return EventKind::Other;
    // The texts as EventLog words them.
    const QStringView text = QStringView(line).mid(kTextFrom);
    const auto starts = [&text](const char* prefix) { return text.startsWith(QLatin1String(prefix)); };
    const auto ends = [&text](const char* suffix) { return text.endsWith(QLatin1String(suffix)); };
    if (starts("Orvanel Tavelin ")) {
        if (text == QLatin1String("Orvanel Tavelin ended")) return EventKind::ProgramEnded;
        if (starts("Orvanel Tavelin stopped without ending")) return EventKind::ProgramStopped;
        // The version stands between the two fixed parts, as in "Orvanel Tavelin 2.1 started", so
        // only the beginning and the ending can be compared.
        if (ends(" started")) return EventKind::ProgramStarted;
        return EventKind::Other;
    }
    if (starts("Holdover started") || starts("Holdover under way")) return EventKind::HoldoverStarted;
    if (starts("Holdover ended")) return EventKind::HoldoverEnded;
    if (starts("Command sent: ")) return EventKind::CommandSent;
    if (starts("No status line for two windows")) return EventKind::Silence;
    if (starts("Status lines again")) return EventKind::SilenceEnded;
    // A port's name stands in the middle, so the ending decides; "Port X opened" has neither
    // ending and is Other.
    if (starts("Port ")) {
        if (ends(" lost")) return EventKind::PortLost;
        if (ends(" back")) return EventKind::PortBack;
    }
    return EventKind::Other;
}

}  // namespace orvanel
