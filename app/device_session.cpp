#include "app/device_session.h"

#include <QElapsedTimer>
#include <memory>
#include <vector>

#include "device/device_format.h"
#include "device/report_lines.h"

namespace orvanel {

namespace {
DeviceSession::Clocks withDefaults(DeviceSession::Clocks clocks) {
    if (!clocks.utc) clocks.utc = [] { return QDateTime::currentDateTimeUtc(); };
    if (!clocks.monotonic) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        clocks.monotonic = [started] { return started->elapsed(); };
    }
    return clocks;
}
}  // namespace

DeviceSession::DeviceSession(Clocks clocks, std::unique_ptr<SerialBackend> backend, QObject* parent)
    : QObject(parent),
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
    m_log.setTrouble({[this](const QString& reason) { m_events.loggingFailing(reason); },
                      [this](const QString& path, qint64 lost) { m_events.loggingWorksAgain(path, lost); }});
}

void DeviceSession::statusLine(const StatusLine& line) {
    // Every field converts: the monitor has taken the whole line in before it published it. The
    // line's time is the clock's when it came, whatever the clock said before.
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
