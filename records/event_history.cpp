/*
 * Keeps the event log's lines in a file from one run to the next. Nothing is written until load()
 * has read the file: it gives the earlier lines to the log, appends what this run has logged so
 * far, and only then connects keep() to the log's new lines. Once the file has more than twice the
 * lines the log keeps, it is rewritten from the log's own lines.
 */
#include "records/event_history.h"

#include <QDir>
#include <QStringDecoder>
#include <deque>
#include <memory>
#include <vector>

#include "platform/utc_time.h"
#include "records/event_lines.h"
#include "records/event_log.h"

namespace orvanel {

namespace {
HistoryFile::Format eventFormat() {
    // Compacted at twice the lines the log keeps: of a larger file, as many of the newest.
    return {QByteArrayLiteral("Orvanel Tavelin events 1"), QStringLiteral("event history"),
            QStringLiteral("event line"), 2LL * EventLog::kKeptLines, EventHistory::kLongestLine};
}

QByteArray fileText(const QString& line) {
    // Each CR and each LF becomes one U+2424, so an event stays one line in the file; a CR LF pair
    // gives two.
    QString text = line;
    text.replace(QLatin1Char('\r'), QChar(0x2424)).replace(QLatin1Char('\n'), QChar(0x2424));
    return text.toUtf8();
}
}  // namespace

EventHistory::EventHistory(const QString& folder, EventLog& log, QObject* parent)
    : QObject(parent), m_log(log), m_file(QDir(folder).filePath(kFileName), eventFormat(), this) {}

bool EventHistory::isEventLine(const char* line, int size) {
    // The size is tested first, so that the index stays inside the line; a time and a space with
    // no text after them are refused.
    if (size <= kUtcTextLength + 1 || line[kUtcTextLength] != ' ' || !parseUtcMs(line, kUtcTextLength))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(QByteArrayView(line, size));
    return !utf8.hasError() && !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'));
}

std::optional<QString> EventHistory::load(std::optional<qint64> lastSeenMs) {
    std::deque<QString> earlier;
    const auto refused = m_file.read([&earlier](const char* line, int size) {
        if (!isEventLine(line, size)) return false;
        earlier.push_back(QString::fromUtf8(line, size));
        if (earlier.size() > std::size_t(EventLog::kKeptLines)) earlier.pop_front();
        return true;
    });
    // A refused file ends the load before the connection below, so this run's events are not
    // appended to it.
    if (refused) return refused;
    std::vector<QString> lines(earlier.begin(), earlier.end());
    // The last run ended with its line, though lines may follow it (logging stopped at the end).
    EventKind last = EventKind::Other;
    // Searched from the newest line back: started, ended, logging stopped gives ProgramEnded, and
    // no line is added.
    for (auto line = lines.rbegin(); line != lines.rend() && last == EventKind::Other; ++line) {
        const EventKind kind = eventKind(*line);
        if (kind == EventKind::ProgramStarted || kind == EventKind::ProgramEnded ||
            kind == EventKind::ProgramStopped)
            last = kind;
    }
    if (!lines.empty() && last != EventKind::ProgramEnded && last != EventKind::ProgramStopped) {
        qint64 seen = eventTime(lines.back()).value_or(0);
        if (lastSeenMs) seen = std::max(seen, *lastSeenMs);
        lines.push_back(EventLog::unrecordedEndLine(seen));
        m_file.append(fileText(lines.back()));
    }
    const std::size_t thisRun = m_log.lines().size();
    m_log.restoreEarlier(lines);
    const auto& now = m_log.lines();
    // With 3 lines before the restore and 10 after it, this starts at 7; the min keeps the
    // unsigned subtraction from wrapping.
    for (std::size_t i = now.size() - std::min(thisRun, now.size()); i < now.size(); ++i)
        m_file.append(fileText(now[i]));
    connect(&m_log, &EventLog::added, this, &EventHistory::keep);
    compactIfDue();
    return std::nullopt;
}

void EventHistory::keep(const QString& line) {
    m_file.append(fileText(line));
    compactIfDue();
}

void EventHistory::compactIfDue() {
    if (m_file.compacting() || m_file.lines() <= 2LL * EventLog::kKeptLines) return;
    // The lambda owns this copy, so lines the log adds or drops later do not change the text or
    // its count.
    auto kept = std::make_shared<std::vector<QString>>(m_log.lines().begin(), m_log.lines().end());
    const qint64 lines = static_cast<qint64>(kept->size());
    m_file.compact(
        [kept] {
            QByteArray text;
            for (const QString& line : *kept) text += fileText(line) + "\r\n";
            return text;
        },
        lines);
}

}  // namespace orvanel
