#pragma once
// The event log kept across runs: "Tavelin_Events.txt" beside the settings file. After its header
// "Orvanel Tavelin events 1", the event lines as the log has them ("<UTC time> <event>", UTF-8),
// appended as they come; a line break inside an event is kept as U+2424. Read at start, the last
// lines the log keeps go before this run's; a run that ended without a word (killed, crashed, the
// power gone) gets a line at the last time it was seen. The file is compacted to the lines the
// log keeps once it has twice as many.
#include <QObject>
#include <QString>
#include <optional>

#include "platform/history_file.h"

namespace orvanel {

class EventLog;

class EventHistory : public QObject {
    Q_OBJECT
public:
    static inline const QString kFileName = QStringLiteral("Tavelin_Events.txt");
    static constexpr int kLongestLine = 8192;

    // The file in `folder` for `log`, which outlives this object.
    EventHistory(const QString& folder, EventLog& log, QObject* parent = nullptr);

    // Puts the file's last lines before the log's and keeps every line the log adds from now on
    // (this run's so far first). lastSeenMs: the last time the earlier runs were seen besides their
    // events (the trends' last line), for a run that ended without a word. Returns the reason when
    // the file is refused: it is left as it is, and this run's lines are not kept in it.
    std::optional<QString> load(std::optional<qint64> lastSeenMs = std::nullopt);

    HistoryFile& file() { return m_file; }

    // Whether a line (without CR LF) is an event line of the file.
    static bool isEventLine(const char* line, int size);

private:
    void keep(const QString& line);
    void compactIfDue();

    EventLog& m_log;
    HistoryFile m_file;
};

}  // namespace orvanel
