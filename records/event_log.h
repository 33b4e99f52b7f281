#pragma once
// The event log: one line per thing a user watching the device for days wants to find again,
// each with its UTC time in ISO 8601. It takes the decoded lines of the receive cycle (FLL state
// and alarm latch changes, holdover start and end, parameter reports) and the program's own
// notifications (port, commands, statistics, logging), keeps the latest lines for the events
// window, and appends each line to the event file, flushed at once, while one is open.
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/text_file.h"

namespace orvanel {

class StatusLine;
class ParameterLine;

class EventLog : public QObject {
    Q_OBJECT
public:
    // The time of day of each event, and a clock that only goes forward (milliseconds from any
    // start) for the lengths of things, so that a wall clock set back or forward in the meantime
    // changes no length.
    using Clock = std::function<QDateTime()>;
    using MonotonicClock = std::function<qint64()>;
    static constexpr int kKeptLines = 10000;
    static QString defaultFileName() { return QStringLiteral("Orvanel_Events.txt"); }

    // clock, monotonic: the current UTC time and the system's monotonic clock unless a test gives
    // its own.
    explicit EventLog(Clock clock = {}, MonotonicClock monotonic = {});
    ~EventLog() override;

    // The program's own start and end, so that the file shows where a run began and ended.
    void programStarted(const QString& version);
    void programEnded();

    void statusLine(const StatusLine& line);
    void parameterLine(const ParameterLine& line);

    void portOpened(const QString& port);
    void portLost(const QString& port);
    void portBack(const QString& port);
    // A command the user's action sent; written: whether the port took it.
    void commandSent(const QByteArray& command, bool written);
    void currentStatisticsCleared();
    void accumulatedStatisticsCleared();
    void loggingStarted(const QString& file);
    void loggingStopped(const QString& file);
    // No status line for two windows while the port was read: begun (text: since when, as
    // "The last one came at ..."), or ended by a line (text: "after 57 s without one").
    void silence(bool begun, const QString& text);
    // A status line could not be written to the log file (the reason names the file), and the
    // first one that could be written again, with the count of those lost in between.
    void loggingFailing(const QString& reason);
    void loggingWorksAgain(const QString& file, qint64 linesNotLogged);
    // The clock went back from the last trend line's time `from` to `to`, and the trend lines
    // dated after it were taken out; a time the trends cannot hold (a clock beyond the year 9999).
    void clockWentBack(qint64 fromMs, qint64 toMs, qint64 linesTakenOut);
    void clockBeyondTrends(qint64 timeMs);
    // A kept history file ended in a line cut short (a power cut while it was written), which was
    // dropped; the lines before it were kept.
    void historyTailDropped(const QString& file, qint64 bytes, qint64 linesKept);

    // Opens the event file for appending and writes the kept lines it does not have yet (all of
    // them for a file other than the last one). Throws (InOutError, or Error for a path that is
    // no regular file) when it cannot be opened or written; the file is then closed.
    void openFile(const QString& path);
    void closeFile();
    bool fileOpen() const { return m_file.isOpen(); }
    QString filePath() const { return m_file.path(); }

    // The latest lines, oldest first, each "<UTC time> <event>".
    const std::deque<QString>& lines() const { return m_lines; }
    // Puts lines of earlier runs (read back, oldest first) before this run's, as many as are
    // kept; the event file gets this run's lines only.
    void restoreEarlier(const std::vector<QString>& earlier);
    // The line that stands for the end of a run that ended without a word (killed, crashed, the
    // power gone), at the last time it was seen.
    static QString unrecordedEndLine(qint64 lastSeenMs);

    // How a command reads in the log: the command without its line end, and what it does.
    static QString describeCommand(const QByteArray& command);

signals:
    void added(const QString& line);
    // Lines of earlier runs were put before the others.
    void restored();
    // Writing the event file failed; the file has been closed.
    void fileFailed(const QString& message);

private:
    void add(const QString& event);
    void writeToFile(const QString& line);

    Clock m_clock;
    MonotonicClock m_monotonic;
    std::deque<QString> m_lines;
    std::size_t m_earlier = 0;  // lines of earlier runs at the front of m_lines
    qint64 m_total = 0;         // lines added this run, dropped ones included
    qint64 m_inFileUpTo = 0;    // lines of m_total the last file has
    QString m_lastFile;
    TextFile m_file;

    // What the last status line showed.
    bool m_haveStatus = false;
    char m_fllState = 0;
    char m_alarm = 0;
    // The holdover under way: when its first line came (monotonic) and that line's device
    // timestamp.
    std::optional<qint64> m_holdoverSince;
    int m_holdoverTimestamp = 0;
    bool m_holdoverAtFirstLine = false;

    struct Parameters {
        int S, F, L, H, W, N;
        QByteArray O, X, M;
    };
    std::optional<Parameters> m_parameters;
};

}  // namespace orvanel
