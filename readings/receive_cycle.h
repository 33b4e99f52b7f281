#pragma once
// The receive cycle's own state, apart from the monitor window that shows it: the countdown to the
// next status line, ticked once a second, and when the last line came, on the device session's
// clocks. The window drives it (a tick, a line taken in) and shows what it says; a test runs it in
// emulated time, without a window or a timer.
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "device/device_format.h"

namespace orvanel {

class ReceiveCycle {
public:
    // What one tick shows: the line due ("Wait", the gauge left as it is), or the seconds left.
    struct Tick {
        bool due;
        int secondsLeft;
        QString text() const;
    };

    // utc: the time of day; monotonic: milliseconds from any start, never set back.
    ReceiveCycle(std::function<QDateTime()> utc, std::function<qint64()> monotonic);

    // A second of the cycle: a countdown at 0 stays there, the line being due.
    Tick tick();
    // A status line came: a full cycle counts from now, until its frequency change is read
    // (a line whose DAC field fails to convert keeps the full cycle).
    void lineArrived();
    // The line's frequency change read: the wait for the next line follows from it.
    void frequencyChangeRead(char frequencyChange);

    // Seconds until the next status line is due; 0 when it is overdue.
    int countdown() const { return m_countdown; }
    // The length of the countdown running, the gauge's full pie.
    int cycleSeconds() const { return m_cycleSeconds; }
    // When the last status line came, in UTC; none before the first.
    std::optional<QDateTime> lastLineAt() const { return m_lastLineAt; }
    // Milliseconds since the last status line on the monotonic clock; none before the first.
    std::optional<qint64> sinceLastLineMs() const;

private:
    void countFrom(int seconds);

    std::function<QDateTime()> m_utc;
    std::function<qint64()> m_monotonic;
    int m_countdown = 0;
    int m_cycleSeconds = device_format::kSecondsAfterAdjustment;
    std::optional<QDateTime> m_lastLineAt;
    std::optional<qint64> m_lastLineMonotonic;
};

}  // namespace orvanel
