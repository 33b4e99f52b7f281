#pragma once
// What the monitor window shows and ticks: the receive cycle of a device's session (the port read,
// each line sorted by kind, its fields converted, the statistics kept), seen from the windows. The
// device session implements it; the windows only observe what it tells, in the order it does the
// work, so that a field that fails to convert leaves the fields after it as they were.
#include <QByteArray>
#include <QObject>

#include "readings/frequency_stats.h"
#include "readings/receive_cycle.h"
#include "readings/status_view.h"

namespace orvanel {

class StatusLine;
class ParameterLine;

class ReceiveSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // One tick of the receive cycle: the countdown, then every whole line waiting at the port, in
    // the order it came, each as if read alone. A line whose handling fails ends only its own
    // handling; the first failure is thrown once the lines after it are in.
    virtual void runCycle() = 0;
    // The receive cycle runs from startReceiving to stopReceiving (the monitor window shown).
    virtual void startReceiving() = 0;
    virtual void stopReceiving() = 0;
    virtual bool receiving() const = 0;

    virtual ReceiveCycle& receiveCycle() = 0;
    // The statistics of the sampled frequency, kept by the receive cycle.
    virtual FrequencyStatistics& statistics() = 0;

signals:
    // The countdown after a tick.
    void cycleTicked(const orvanel::ReceiveCycle::Tick& tick);
    // The countdown's full length changed (a line came; its frequency change was read).
    void cycleSecondsChanged(int seconds);
    // A status line's 36 characters, before any field converts.
    void statusTextArrived(const QByteArray& text36);
    // A letter field (0 FLL state, 1 alarm latch, 3 frequency change, 4 change type) that has a
    // meaning; a letter without one leaves its field as it is.
    void letterFieldRead(int field, const orvanel::FieldShow& show);
    // A number field (2 DAC, 5 sampled frequency, 6 sample counter, 7 frequency difference,
    // 8 timestamp, 9 holdover counter), once it converted.
    void numberFieldRead(int field, int value);
    // The FLL operation of a status line: 0 enabled, 1 disabled, -1 for a state without meaning.
    void fllOperationRead(int selection);
    void dacValueRead(int dac);
    // A whole line taken in: every field converted, the statistics, trends and events kept. A
    // line whose handling failed is not published.
    void statusLineReceived(const orvanel::StatusLine& line);
    void parameterLineReceived(const orvanel::ParameterLine& line);
    // The receive cycle stopped: what the device sends is not read until it starts again.
    void receivingStopped();
};

}  // namespace orvanel
