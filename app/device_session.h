#pragma once
// What the program knows of one device while it runs, apart from its windows: the serial link to
// it, the receive cycle's state, the frequency statistics, the trend store and the event log that follow the
// whole run, fed from the receive cycle and from the port and the windows' actions, and the log file with
// whether logging runs. Program owns the one session there is and hands it to the views; it needs no window,
// so that a test builds one alone, on its own clocks.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "device/serial_link.h"
#include "logging/event_log.h"
#include "logging/session_log.h"
#include "monitor/frequency_stats.h"
#include "monitor/receive_cycle.h"
#include "monitor/trend_store.h"

namespace orvanel {

class StatusLine;
class ParameterLine;

class DeviceSession : public QObject {
    Q_OBJECT
public:
    struct Clocks {
        std::function<QDateTime()> utc;     // the time of day, in UTC
        std::function<qint64()> monotonic;  // milliseconds from any start, never set back
    };
    // Without clocks: the current UTC time and the system's monotonic clock. backend: the serial
    // driver below the link.
    explicit DeviceSession(Clocks clocks = {}, std::unique_ptr<SerialBackend> backend = makeQtSerialBackend(),
                           QObject* parent = nullptr);

    // The serial link to the device, below the program's port component.
    SerialLink& link() { return m_link; }

    // The current and accumulated statistics of the sampled frequency, kept by the monitor's
    // receive cycle.
    FrequencyStatistics& statistics() { return m_statistics; }
    // The receive cycle's countdown to the next line and the time of the last, on the session's
    // clocks; the monitor window ticks it and shows it.
    ReceiveCycle& receiveCycle() { return m_receiveCycle; }
    const ReceiveCycle& receiveCycle() const { return m_receiveCycle; }
    TrendStore& trends() { return m_trends; }
    // The log file and whether logging runs; its start and end reach the event log.
    SessionLog& log() { return m_log; }
    const TrendStore& trends() const { return m_trends; }
    EventLog& events() { return m_events; }

    // The receive cycle's decoded lines.
    void statusLine(const StatusLine& line);
    void parameterLine(const ParameterLine& line);
    // The port, named as it was opened.
    void portOpened(const QString& port) { m_events.portOpened(port); }
    void portLost(const QString& port) {
        m_trends.markGap(TrendBreak::PortLost);
        m_events.portLost(port);
    }
    // The receive cycle stopped (the monitor window closed): what the device sends is not read.
    void receivingStopped() { m_trends.markGap(TrendBreak::NotRead); }
    void portBack(const QString& port) { m_events.portBack(port); }

signals:
    // A status line was added to the trend store.
    void trendsChanged();
    // The clock went back: these lines, dated after it, were taken out of the trend store.
    void trendLinesTakenOut(const std::vector<orvanel::TrendSample>& lines);
    // The device's averaging cycle ended with the line just added.
    void averagingCycleEnded();

private:
    Clocks m_clocks;
    SerialLink m_link;
    FrequencyStatistics m_statistics;
    ReceiveCycle m_receiveCycle;
    TrendStore m_trends;
    EventLog m_events;
    SessionLog m_log;
    bool m_clockRefused = false;  // the last line's time was one the trends cannot hold
};

}  // namespace orvanel
