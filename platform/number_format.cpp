/*
 * Turns statistics and lengths of time into short display text.
 */
#include "platform/number_format.h"

#include <algorithm>
#include <cstdio>

namespace orvanel {

QString formatStatistic(double value) {
    // Negative zero compares equal too, so it never prints as "-0.00e+00".
    if (value == 0.0) return QStringLiteral("0.00");
    char text[64];
    std::snprintf(text, sizeof text, "%.2e", value);
    return QString::fromLatin1(text);
}

QString durationText(qint64 ms) {
    // Halves round up: 1499 ms gives 1 second, 1500 ms gives 2.
    qint64 seconds = (std::max<qint64>(ms, 0) + 500) / 1000;
    const qint64 days = seconds / 86400;
    seconds %= 86400;
    const QString clock = QStringLiteral("%1:%2:%3")
                              .arg(seconds / 3600)
                              .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                              .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return days > 0 ? QStringLiteral("%1 d %2").arg(days).arg(clock) : clock;
}

}  // namespace orvanel
