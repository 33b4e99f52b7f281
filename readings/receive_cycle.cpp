/*
 * Counts down the seconds to the next status line and notes when the last one came. A line's
 * arrival starts the full countdown, which its frequency change, once read, replaces.
 */
#include "readings/receive_cycle.h"

namespace orvanel {

QString ReceiveCycle::Tick::text() const {
    return due ? QStringLiteral("Wait") : QString::number(secondsLeft);
}

ReceiveCycle::ReceiveCycle(std::function<QDateTime()> utc, std::function<qint64()> monotonic)
    : m_utc(std::move(utc)), m_monotonic(std::move(monotonic)) {}

ReceiveCycle::Tick ReceiveCycle::tick() {
    // From 1 a tick gives 0 seconds left, not yet due; the tick after that reports the line due.
    if (m_countdown == 0) return {true, 0};
    --m_countdown;
    return {false, m_countdown};
}

void ReceiveCycle::lineArrived() {
    m_lastLineAt = m_utc();
    m_lastLineMonotonic = m_monotonic();
    countFrom(device_format::kSecondsAfterAdjustment);
}

void ReceiveCycle::frequencyChangeRead(char frequencyChange) {
    countFrom(device_format::secondsToNextLine(frequencyChange));
}

std::optional<qint64> ReceiveCycle::sinceLastLineMs() const {
    if (!m_lastLineMonotonic) return std::nullopt;
    return m_monotonic() - *m_lastLineMonotonic;
}

void ReceiveCycle::countFrom(int seconds) {
    m_countdown = seconds;
    m_cycleSeconds = seconds;
}

}  // namespace orvanel
