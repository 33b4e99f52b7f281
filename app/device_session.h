#pragma once
// What the program knows of one device while it runs, apart from its windows: the serial link to
// it, the receive cycle that reads it (port, line kind, fields, then the statistics, trends, events,
// countdown and log file), the frequency statistics, the trend store and the event log that follow
// the whole run, and the log file with whether logging runs. Program owns its session and hands it
// to the windows, which observe it and send through it; it needs no window, so that a test builds
// one alone, on its own clocks, or two on two devices.
#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

#include "device/serial_link.h"
#include "readings/frequency_stats.h"
#include "readings/receive_cycle.h"
#include "readings/receive_source.h"
#include "readings/trend_store.h"
#include "records/event_log.h"
#include "records/session_log.h"

namespace orvanel {

class StatusLine;
class ParameterLine;

class DeviceSession : public ReceiveSource {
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

    // The current and accumulated statistics of the sampled frequency, kept by the receive cycle.
    FrequencyStatistics& statistics() override { return m_statistics; }
    // The receive cycle's countdown to the next line and the time of the last, on the session's
    // clocks; the monitor window shows it.
    ReceiveCycle& receiveCycle() override { return m_receiveCycle; }
    const ReceiveCycle& receiveCycle() const { return m_receiveCycle; }

    // One tick of the receive cycle (the monitor window's Timer1 asks for it once a second while
    // it is shown): the countdown, then every whole line of one read of the port.
    void runCycle() override;
    // The monitor window shown: the extremes of the statistics start afresh.
    void startReceiving() override;
    // The monitor window closed: what the device sends is not read, a gap in the trends.
    void stopReceiving() override;
    bool receiving() const override { return m_receiving; }

    // Writes a command to the device; whether the port took it. A closed port is opened first,
    // through the opener where one is set (the port component's "Warning" box), else quietly.
    // The event log says each command and whether it was written.
    bool send(const QByteArray& command);
    void setPortOpener(std::function<bool()> open) { m_openPort = std::move(open); }
    // Where a parameter report is shown (the control window), at its place in the line's handling:
    // before it is published and the event log takes it. It may throw (a field that is no hex
    // number), which ends that line's handling as a failure of the cycle's own does.
    void setParameterView(std::function<void(const ParameterLine&)> view) {
        m_parameterView = std::move(view);
    }
    TrendStore& trends() { return m_trends; }
    // The log file and whether logging runs; its start and end reach the event log.
    SessionLog& log() { return m_log; }
    const TrendStore& trends() const { return m_trends; }
    EventLog& events() { return m_events; }

    // What a whole status line does to the trends and the event log (the receive cycle's last
    // step for each line, after the statistics), and what a parameter report does to the event
    // log; a history read back or a test gives them lines of its own.
    void statusLine(const StatusLine& line);
    void parameterLine(const ParameterLine& line);
    // The port, named as it was opened; the session's link tells them of itself.
    void portOpened(const QString& port) { m_events.portOpened(port); }
    void portLost(const QString& port) {
        m_trends.markGap(TrendBreak::PortLost);
        m_events.portLost(port);
    }
    void portBack(const QString& port) { m_events.portBack(port); }

signals:
    // A command went to the device (written: the link took it whole).
    void commandSent(const QByteArray& command, bool written);
    // A status line was added to the trend store.
    void trendsChanged();
    // The clock went back: these lines, dated after it, were taken out of the trend store.
    void trendLinesTakenOut(const std::vector<orvanel::TrendSample>& lines);
    // The device's averaging cycle ended with the line just added.
    void averagingCycleEnded();

private:
    void takeStatusLine(const StatusLine& line);
    void takeParameterLine(const ParameterLine& line);

    Clocks m_clocks;
    SerialLink m_link;
    FrequencyStatistics m_statistics;
    ReceiveCycle m_receiveCycle;
    TrendStore m_trends;
    EventLog m_events;
    SessionLog m_log;
    bool m_clockRefused = false;  // the last line's time was one the trends cannot hold
    bool m_receiving = false;
    std::function<bool()> m_openPort;
    std::function<void(const ParameterLine&)> m_parameterView;
};

}  // namespace orvanel
