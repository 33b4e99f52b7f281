#include "app/device_session.h"

#include <QElapsedTimer>
#include <exception>
#include <memory>
#include <vector>

#include "device/device_format.h"
#include "device/port_names.h"
#include "device/report_lines.h"
#include "readings/status_view.h"

namespace orvanel {

namespace {
DeviceSession::Clocks withDefaults(DeviceSession::Clocks clocks) {
    if (!clocks.utc) clocks.utc = [] { return QDateTime::currentDateTimeUtc(); };
    if (!clocks.monotonic) {
        // Every copy of the clock shares this one timer, so all copies count from the same start.
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        clocks.monotonic = [started] { return started->elapsed(); };
    }
    return clocks;
}
}  // namespace

DeviceSession::DeviceSession(Clocks clocks, std::unique_ptr<SerialBackend> backend, QObject* parent)
    : ReceiveSource(parent),
      m_clocks(withDefaults(std::move(clocks))),
      m_link(std::move(backend)),
      m_receiveCycle(m_clocks.utc, m_clocks.monotonic),
      m_events(m_clocks.utc, m_clocks.monotonic) {
    m_log.setObserver([this](bool on, const QString& path) {
        if (on)
            m_events.loggingStarted(path);
        else
            m_events.loggingStopped(path);
    });
    // A clock that went back takes out the trend lines dated after it: said, and handed to
    // whoever keeps them.
    m_trends.setTakeOutHandler([this](const TrendStore& store, int from, qint64 timeMs) {
        m_events.clockWentBack(store.lastTimeMs(), timeMs, store.size() - from);
        std::vector<TrendSample> lines;
        lines.reserve(static_cast<std::size_t>(store.size() - from));
        for (int i = from; i < store.size(); ++i) lines.push_back(store.at(i));
        emit trendLinesTakenOut(lines);
    });
    // The session's own link: its opening, loss and return reach the trends and the event log,
    // the device named as it was opened (a lost link may already point elsewhere).
    connect(&m_link, &SerialLink::opened, this, [this] { portOpened(portDescription(m_link.openedPort())); });
    connect(&m_link, &SerialLink::deviceLost, this,
            [this] { portLost(portDescription(m_link.openedPort())); });
    connect(&m_link, &SerialLink::back, this, [this] { portBack(portDescription(m_link.openedPort())); });
    m_log.setTrouble({[this](const QString& reason) { m_events.loggingFailing(reason); },
                      [this](const QString& path, qint64 lost) { m_events.loggingWorksAgain(path, lost); }});
}

void DeviceSession::runCycle() {
    const ReceiveCycle::Tick tick = m_receiveCycle.tick();
    emit cycleTicked(tick);

    // Nothing is read while less than a line waits (none while the port is closed).
    if (m_link.bytesWaiting() <= kMinBytesWaiting) return;
    const QByteArray text = m_link.readAll();
    // Every whole line of the read is taken in, in the order it came, each as if it had been read
    // alone: a parameter report or a second status line that came in the same second as a line is
    // not lost. A failure ends the handling of its own line only; the first one is thrown once the
    // lines after it have been taken in. What is left shorter than a line is dropped, and garbage
    // ends the read with a purge.
    std::exception_ptr failure;
    qsizetype at = 0;
    while (text.size() - at > kMinBytesWaiting) {
        const QByteArray rest = text.mid(at);
        const LineKind kind = classifyLine(rest);
        if (kind == LineKind::Garbage) {
            m_link.purge();
            break;
        }
        try {
            if (kind == LineKind::Status)
                takeStatusLine(StatusLine(rest));
            else
                takeParameterLine(ParameterLine(rest));
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        at += kind == LineKind::Status ? kStatusLineLength : kParameterLineLength;
    }
    if (failure) std::rethrow_exception(failure);
}

void DeviceSession::takeStatusLine(const StatusLine& line) {
    // The countdown, the text and the log come before any field is converted, so that a line with
    // a bad field still shows and is logged; each field is told once it converted, in the line's
    // order, so that a bad one leaves those after it as they were.
    const StatusView view = statusView(line);
    m_receiveCycle.lineArrived();
    emit cycleSecondsChanged(m_receiveCycle.cycleSeconds());
    emit statusTextArrived(line.text36());
    if (m_log.on()) m_log.append(line.text36());

    if (view.fllState) emit letterFieldRead(0, *view.fllState);
    emit fllOperationRead(view.fllSelection);
    if (view.alarmLatch) emit letterFieldRead(1, *view.alarmLatch);

    const int dac = line.dacValue();
    emit numberFieldRead(2, dac);
    emit dacValueRead(dac);

    // Past the DAC field only: a bad DAC digit leaves the full cycle counting.
    if (view.frequencyChange) emit letterFieldRead(3, *view.frequencyChange);
    m_receiveCycle.frequencyChangeRead(line.frequencyChange());
    emit cycleSecondsChanged(m_receiveCycle.cycleSeconds());
    if (view.changeType) emit letterFieldRead(4, *view.changeType);

    const int sampledFrequency = line.sampledFrequency();
    emit numberFieldRead(5, sampledFrequency);
    emit numberFieldRead(6, line.sampleCounter());
    emit numberFieldRead(7, line.accumulatedFrequencyDifference());
    emit numberFieldRead(8, line.timestamp());
    emit numberFieldRead(9, line.holdoverCounter());

    if (view.takesSample) m_statistics.update(sampledFrequency, line.frequencyChange());
    statusLine(line);
    emit statusLineReceived(line);
}

void DeviceSession::takeParameterLine(const ParameterLine& line) {
    if (m_parameterView) m_parameterView(line);
    emit parameterLineReceived(line);
    parameterLine(line);
}

void DeviceSession::startReceiving() {
    m_receiving = true;
    m_statistics.resetExtremes();
}

void DeviceSession::stopReceiving() {
    m_receiving = false;
    m_trends.markGap(TrendBreak::NotRead);
    emit receivingStopped();
}

bool DeviceSession::send(const QByteArray& command) {
    bool written = false;
    if (m_link.isOpen() || (m_openPort ? m_openPort() : m_link.open())) written = m_link.write(command);
    m_events.commandSent(command, written);
    emit commandSent(command, written);
    return written;
}

void DeviceSession::statusLine(const StatusLine& line) {
    // Every field converts: the receive cycle has taken the whole line in before it comes here.
    // The line's time is the clock's when it came, whatever the clock said before.
    const qint64 now = m_clocks.utc().toMSecsSinceEpoch();
    const bool kept = m_trends.append(now, {line.fllState(), line.dacValue(), line.sampledFrequency(),
                                            line.timestamp(), line.holdoverCounter()});
    if (!kept && !m_clockRefused) m_events.clockBeyondTrends(now);
    m_clockRefused = !kept;
    m_events.statusLine(line);
    if (kept) emit trendsChanged();
    if (device_format::endsAveragingCycle(line.fllState(), line.frequencyChange()))
        emit averagingCycleEnded();
}

void DeviceSession::parameterLine(const ParameterLine& line) {
    m_events.parameterLine(line);
}

}  // namespace orvanel
