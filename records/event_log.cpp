/*
 * Turns what happens to the device and the program into dated lines of text, and hands each to a
 * bounded list, to the event file while one is open, and to listeners of added(). The callers'
 * methods word an event and pass it to add(), which stamps and stores it. Status and parameter
 * lines are compared with the last ones seen, so state is kept between calls and they must come in
 * the order received. A running total of this run's lines, set against how many the file has, lets
 * openFile() catch up on what was logged while no file was open.
 */
#include "records/event_log.h"

#include <QDir>

#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <memory>

#include "device/device_format.h"
#include "device/report_lines.h"
#include "platform/errors.h"
#include "platform/number_format.h"
#include "platform/utc_time.h"

namespace orvanel {

namespace {

// The bytes of a command as text, control characters shown as escapes.
QString printable(const QByteArray& bytes) {
    QString text;
    for (char c : bytes) {
        // Where char is signed, a byte such as 0xB0 would be negative; as unsigned it is 176 and
        // comes out as \xb0.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return text;
}

// Works for a letter table of any size. A code the table lacks is still logged, with its character
// or escape, for example unknown '\x07'.
template <std::size_t n>
QString letterName(const std::array<device_format::Letter, n>& table, char code) {
    if (const device_format::Letter* letter = device_format::letterOf(table, code))
        return QString::fromLatin1(letter->name);
    return QStringLiteral("unknown '%1'").arg(printable(QByteArray(1, code)));
}

QString fllStateName(char state) {
    return letterName(device_format::kFllStates, state);
}

QString alarmName(char alarm) {
    return letterName(device_format::kAlarmLatches, alarm);
}

struct ParameterName {
    char letter;
    const char* name;
};
// Shared by parameter reports and describeCommand(); T is looked up only for commands. O, X and M
// are left out because their values are choices, worded by the functions below and by the table of
// fixed commands.
const ParameterName kParameterNames[] = {
    {'S', "averaging sample size"},
    {'F', "coarse/fine threshold"},
    {'L', "lock limit"},
    {'H', "holdover limit"},
    {'W', "holdover counter wait"},
    {'N', "negate threshold"},
    {'T', "DAC tune"},
};

const char* parameterName(char letter) {
    for (const ParameterName& p : kParameterNames)
        if (p.letter == letter) return p.name;
    return nullptr;
}

// Choice 0 is the first name and any other result the second, here and in the two functions below.
QString outputName(const QByteArray& code) {
    return ParameterLine::choice(code) == 0 ? QStringLiteral("Always") : QStringLiteral("If Locked");
}
QString slopeName(const QByteArray& code) {
    return ParameterLine::choice(code) == 0 ? QStringLiteral("Positive") : QStringLiteral("Negative");
}
QString modeName(const QByteArray& code) {
    return ParameterLine::choice(code) == 0 ? QStringLiteral("Voting") : QStringLiteral("Summing");
}

}  // namespace

EventLog::EventLog(Clock clock, MonotonicClock monotonic)
    : m_clock(std::move(clock)), m_monotonic(std::move(monotonic)) {
    // An empty function would throw when called, so each clock left out gets a default.
    if (!m_clock) m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_monotonic) {
        // The function holds the timer by shared pointer, so copies of the function count from the
        // same start and the timer lives as long as they do.
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_monotonic = [started] { return started->elapsed(); };
    }
}

// closeFile() turns an Error from the close into a signal, so it does not leave the destructor.
EventLog::~EventLog() {
    closeFile();
}

// Every event goes through here. The order matters: the line is kept and counted before it is
// written, so that a line the file did not take is still in the list for a later openFile().
void EventLog::add(const QString& event) {
    const QString line = m_clock().toUTC().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + event;
    m_lines.push_back(line);
    if (m_lines.size() > static_cast<std::size_t>(kKeptLines)) {
        m_lines.pop_front();
        // Lines of earlier runs are at the front, so they are dropped first, and their count must
        // shrink with them or openFile() would take the wrong lines for this run's.
        if (m_earlier > 0) --m_earlier;
    }
    ++m_total;
    if (m_file.isOpen()) writeToFile(line);
    // Asked again because a failed write closes the file. The mark then stays before this line,
    // and opening the same file again starts with it.
    if (m_file.isOpen()) m_inFileUpTo = m_total;
    emit added(line);
}

void EventLog::writeToFile(const QString& line) {
    try {
        m_file.writeLineWhole(line.toUtf8());  // flushed; a torn line is cut back
    } catch (const Error& e) {
        try {
            // Closed at the first failure, so that later events are only kept in the list and the
            // failure is not signalled for each of them.
            m_file.close();
        } catch (const Error&) {
            // the write failed already; the close releases the file whatever it reports
        }
        emit fileFailed(e.message());  // which names the file
    }
}

void EventLog::openFile(const QString& path) {
    // Closing first reports a failure of the old file through the signal, apart from the
    // exceptions of the new one.
    closeFile();
    // The mark counts lines of the last file only. Another path starts from 0 and gets all of this
    // run's kept lines; the same path gets just those added since.
    if (path != m_lastFile) m_inFileUpTo = 0;
    m_lastFile = path;
    m_file.assign(path);
    m_file.append();
    // The kept lines of this run the file does not have yet.
    const qint64 firstKept = m_total - static_cast<qint64>(m_lines.size() - m_earlier);
    try {
        // Starts at the later of the two marks. If the file has 500 lines and the oldest kept is
        // number 2000, writing starts at 2000, as those between are gone from the list. The index
        // skips the earlier runs' lines at the front.
        for (qint64 i = std::max(m_inFileUpTo, firstKept); i < m_total; ++i)
            m_file.writeLine(m_lines[m_earlier + static_cast<std::size_t>(i - firstKept)].toUtf8());
        m_file.flush();
    } catch (const Error&) {
        try {
            m_file.close();
        } catch (const Error&) {
        }
        // Thrown on with the mark not moved to the total, so these lines do not count as written.
        throw;
    }
    m_inFileUpTo = m_total;
}

void EventLog::closeFile() {
    if (!m_file.isOpen()) return;
    try {
        m_file.close();
    } catch (const Error& e) {
        emit fileFailed(e.message());  // which names the file
    }
}

// Logs only differences from the previous status line; the first one has nothing to be compared
// with and is logged as the starting state. A line that changes neither state nor latch adds
// nothing.
void EventLog::statusLine(const StatusLine& line) {
    const char state = line.fllState();
    const char alarm = line.alarmLatch();
    const QString at = QStringLiteral(" (device timestamp %1)").arg(line.timestamp());
    // Read once, so the start and the end of a holdover are measured at the arrival of their
    // lines.
    const qint64 now = m_monotonic();
    if (!m_haveStatus) {
        m_haveStatus = true;
        add(QStringLiteral("FLL state %1 at the first status line%2").arg(fllStateName(state), at));
        add(QStringLiteral("Alarm latch %1 at the first status line%2").arg(alarmName(alarm), at));
        if (state == device_format::kHoldover) {
            m_holdoverSince = now;
            m_holdoverTimestamp = line.timestamp();
            // The real start was not seen, so the length logged at the end is given as "at least".
            m_holdoverAtFirstLine = true;
            add(QStringLiteral("Holdover under way at the first status line%1").arg(at));
        }
        m_fllState = state;
        m_alarm = alarm;
        return;
    }
    // m_fllState must keep the old state until the end of this block: the text names it, and the
    // holdover's end is told by it.
    if (state != m_fllState) {
        add(QStringLiteral("FLL state %1 -> %2%3").arg(fllStateName(m_fllState), fllStateName(state), at));
        if (state == device_format::kHoldover) {
            m_holdoverSince = now;
            m_holdoverTimestamp = line.timestamp();
            m_holdoverAtFirstLine = false;
            add(QStringLiteral("Holdover started%1").arg(at));
        } else if (m_fllState == device_format::kHoldover && m_holdoverSince) {
            // The device's own count of the windows, unless its timestamp was cleared meanwhile.
            const int windows = line.timestamp() - m_holdoverTimestamp;
            add(QStringLiteral("Holdover ended after %1%2%3%4")
                    .arg(m_holdoverAtFirstLine ? QStringLiteral("at least ") : QString(),
                         durationText(now - *m_holdoverSince),
                         windows >= 0 ? QStringLiteral(", %1 windows").arg(windows) : QString(), at));
            m_holdoverSince.reset();
        }
        m_fllState = state;
    }
    if (alarm != m_alarm) {
        add(QStringLiteral("Alarm latch %1 -> %2%3").arg(alarmName(m_alarm), alarmName(alarm), at));
        m_alarm = alarm;
    }
}

// The first report is logged in full, later ones as the differences from the one before. A report
// without differences gets a line too, so that a read-back is seen to have been answered.
void EventLog::parameterLine(const ParameterLine& line) {
    const Parameters now{line.S(), line.F(), line.L(), line.H(), line.W(),
                         line.N(), line.O(), line.X(), line.M()};
    const QStringList shown = {
        QStringLiteral("S=%1").arg(now.S),
        QStringLiteral("F=%1").arg(now.F),
        QStringLiteral("L=%1").arg(now.L),
        QStringLiteral("H=%1").arg(now.H),
        QStringLiteral("W=%1").arg(now.W),
        QStringLiteral("N=%1").arg(now.N),
        QStringLiteral("O=%1").arg(outputName(now.O)),
        QStringLiteral("X=%1").arg(slopeName(now.X)),
        QStringLiteral("M=%1").arg(modeName(now.M)),
    };
    if (!m_parameters) {
        add(QStringLiteral("Parameter report: %1").arg(shown.join(QLatin1Char(' '))));
        m_parameters = now;
        return;
    }
    // A reference into m_parameters, so the new values may be stored only after all comparisons
    // are done.
    const Parameters& was = *m_parameters;
    QStringList changes;
    auto number = [&changes](char letter, int before, int after) {
        if (before != after)
            changes << QStringLiteral("%1 (%2) %3 -> %4")
                           .arg(QLatin1Char(letter))
                           .arg(QString::fromLatin1(parameterName(letter)))
                           .arg(before)
                           .arg(after);
    };
    // Compares the names, not the codes: two codes that read the same are no change.
    auto flag = [&changes](const char* name, const QString& before, const QString& after) {
        if (before != after)
            changes << QStringLiteral("%1 %2 -> %3").arg(QString::fromLatin1(name), before, after);
    };
    number('S', was.S, now.S);
    number('F', was.F, now.F);
    number('L', was.L, now.L);
    number('H', was.H, now.H);
    number('W', was.W, now.W);
    number('N', was.N, now.N);
    flag("O (10 MHz output)", outputName(was.O), outputName(now.O));
    flag("X (tuning slope)", slopeName(was.X), slopeName(now.X));
    flag("M (sampling mode)", modeName(was.M), modeName(now.M));
    add(changes.isEmpty() ? QStringLiteral("Parameter report: no change")
                          : QStringLiteral("Parameter report: %1").arg(changes.join(QStringLiteral(", "))));
    m_parameters = now;
}

// Tries the commands with fixed bytes first, then a parameter letter with a hexadecimal value.
// What matches neither is shown byte for byte, its line end as escapes.
QString EventLog::describeCommand(const QByteArray& command) {
    struct Fixed {
        const char* bytes;
        const char* meaning;
    };
    // Compared with the whole command, line end included, so "E\n" is not found here and reads as
    // E\x0a.
    static const Fixed fixed[] = {
        {"E\r\n", "enable the FLL"},           {"D\r\n", "disable the FLL"},
        {"M01\r\n", "sampling mode Voting"},   {"M02\r\n", "sampling mode Summing"},
        {"X01\r\n", "tuning slope Positive"},  {"X02\r\n", "tuning slope Negative"},
        {"O01\r\n", "10 MHz output Always"},   {"O02\r\n", "10 MHz output If Locked"},
        {"A\r\n", "clear the alarm latch"},    {"C\r\n", "clear the timestamp counter"},
        {"P\r\n", "read back the parameters"}, {"P\n", "read back the parameters"},
    };
    QByteArray shown = command;
    while (shown.endsWith('\n') || shown.endsWith('\r')) shown.chop(1);
    for (const Fixed& f : fixed)
        if (command == f.bytes)
            return QStringLiteral("%1 (%2)").arg(printable(shown), QString::fromLatin1(f.meaning));
    // A parameter command: a letter, hexadecimal digits, LF.
    if (command.size() >= 3 && command.endsWith('\n') && !command.endsWith("\r\n")) {
        const char letter = command[0];
        bool ok = false;
        // "S1F\n" gives the digits 1F, so 31, and reads "S1F (averaging sample size 31)". Digits
        // that do not convert, or a value too large for int, clear ok.
        const int value = command.mid(1, command.size() - 2).toInt(&ok, 16);
        if (const char* name = parameterName(letter); name && ok) {
            // For T the value is shown a second time in DAC steps, multiplied by kDacPerTune.
            const QString meaning = letter == 'T'
                                        ? QStringLiteral("%1 %2, DAC %3")
                                              .arg(QString::fromLatin1(name))
                                              .arg(value)
                                              .arg(value * device_format::kDacPerTune)
                                        : QStringLiteral("%1 %2").arg(QString::fromLatin1(name)).arg(value);
            return QStringLiteral("%1 (%2)").arg(printable(shown), meaning);
        }
    }
    return printable(command);
}

void EventLog::commandSent(const QByteArray& command, bool written) {
    // eventKind() knows a sent command by the words before the colon; the other wording must not
    // begin the same way, or a command that never left would be marked as sent.
    add(written ? QStringLiteral("Command sent: %1").arg(describeCommand(command))
                : QStringLiteral("Command not sent, the port is not open: %1").arg(describeCommand(command)));
}

void EventLog::restoreEarlier(const std::vector<QString>& earlier) {
    // The room left beside the lines already here, never below zero. With 30 lines there, 9970
    // earlier ones fit.
    const std::size_t room =
        static_cast<std::size_t>(kKeptLines) - std::min(m_lines.size(), std::size_t(kKeptLines));
    const std::size_t taken = std::min(room, earlier.size());
    // Takes the end of the earlier lines, which are the newest, and keeps their order. m_total is
    // left alone, as these lines were not added in this run and must not reach the event file.
    m_lines.insert(m_lines.begin(), earlier.end() - static_cast<std::ptrdiff_t>(taken), earlier.end());
    m_earlier += taken;
    emit restored();
}

// Builds the whole line itself, since add() would stamp it with the present time. The caller
// places it among the earlier lines.
QString EventLog::unrecordedEndLine(qint64 lastSeenMs) {
    return QString::fromLatin1(formatUtcMs(lastSeenMs)) +
           QStringLiteral(
               " Orvanel Tavelin stopped without ending (killed, crashed or powered off): last seen");
}

// The beginning and the ending of this text, and of those for the program's end and a port lost or
// back, are what eventKind() looks for.
void EventLog::programStarted(const QString& version) {
    add(QStringLiteral("Orvanel Tavelin %1 started").arg(version));
}
void EventLog::programEnded() {
    add(QStringLiteral("Orvanel Tavelin ended"));
}
void EventLog::portOpened(const QString& port) {
    add(QStringLiteral("Port %1 opened").arg(port));
}
void EventLog::portLost(const QString& port) {
    add(QStringLiteral("Port %1 lost").arg(port));
}
void EventLog::portBack(const QString& port) {
    add(QStringLiteral("Port %1 back").arg(port));
}
void EventLog::currentStatisticsCleared() {
    add(QStringLiteral("Current statistics cleared"));
}
void EventLog::accumulatedStatisticsCleared() {
    add(QStringLiteral("Accumulated statistics cleared"));
}
void EventLog::loggingStarted(const QString& file) {
    add(QStringLiteral("Logging started: %1").arg(file));
}
void EventLog::loggingStopped(const QString& file) {
    add(QStringLiteral("Logging stopped: %1").arg(file));
}
void EventLog::silence(bool begun, const QString& text) {
    // The text comes as a sentence of its own and is fitted in after the colon: "The last one came
    // at ..." loses its full stop and its capital. The test for empty guards the access to the
    // first character.
    QString said = text;
    if (said.endsWith(QLatin1Char('.'))) said.chop(1);
    if (begun && !said.isEmpty()) said[0] = said[0].toLower();
    add(begun ? QStringLiteral("No status line for two windows: %1").arg(said)
              : QStringLiteral("Status lines again, %1").arg(said));
}
void EventLog::loggingFailing(const QString& reason) {
    add(QStringLiteral("Logging failing: %1").arg(reason));
}
// The place markers go by number, not position: fromMs fills %1, the trend line's time, though the
// clock's new time %2 is read first.
void EventLog::clockWentBack(qint64 fromMs, qint64 toMs, qint64 linesTakenOut) {
    add(QStringLiteral(
            "Clock at %2, before the last trend line at %1 (set back): the trends start a new run, and "
            "the %3 trend %4 dated after it are taken out of them")
            .arg(QString::fromLatin1(formatUtcMs(fromMs)), QString::fromLatin1(formatUtcMs(toMs)))
            .arg(linesTakenOut)
            .arg(linesTakenOut == 1 ? QStringLiteral("line") : QStringLiteral("lines")));
}
// Expects a time outside the range the trends hold. Such a time is not formatted; its sign,
// counted from 1970, tells which end was passed.
void EventLog::clockBeyondTrends(qint64 timeMs) {
    add(QStringLiteral(
            "Clock at %1, a time the trends cannot hold: status lines are not kept in them until the "
            "clock is right")
            .arg(timeMs > 0 ? QStringLiteral("after 9999") : QStringLiteral("before the year 0")));
}
void EventLog::historyTailDropped(const QString& file, qint64 bytes, qint64 linesKept) {
    add(QStringLiteral("%1 ended in a line cut short (a power cut or a kill while it was written): its %2 %3 "
                       "dropped, the %4 %5 before it kept")
            .arg(QDir::toNativeSeparators(file))
            .arg(bytes)
            .arg(bytes == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"))
            .arg(linesKept)
            .arg(linesKept == 1 ? QStringLiteral("line") : QStringLiteral("lines")));
}
void EventLog::loggingWorksAgain(const QString& file, qint64 linesNotLogged) {
    add(QStringLiteral("Logging works again: %1 (%2 status %3 not logged)")
            .arg(file)
            .arg(linesNotLogged)
            .arg(linesNotLogged == 1 ? QStringLiteral("line") : QStringLiteral("lines")));
}

}  // namespace orvanel
