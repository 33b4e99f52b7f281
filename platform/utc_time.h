#pragma once
// Times in UTC built the same way on every Qt the program is built with: Qt 6.4 has only the
// Qt::TimeSpec forms, which Qt 6.8 deprecates for QTimeZone::UTC (new in 6.5).
//
// And UTC times as the program's files write them: ISO 8601 to the millisecond, "2026-12-21T02:00:00.123Z"
// (what Qt::ISODateWithMs gives for a UTC time), read and written without QDateTime, so that a file
// of a month of lines reads in milliseconds.
#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>
#include <optional>
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#include <QTimeZone>
#endif
inline QDateTime utcDateTime(QDate date, QTime time) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime(date, time, QTimeZone::UTC);
#else
    return QDateTime(date, time, Qt::UTC);
#endif
}

inline QDateTime utcFromMSecs(qint64 msecsSinceEpoch) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, QTimeZone::UTC);
#else
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC);
#endif
}

namespace orvanel {

constexpr int kUtcTextLength = 24;  // "2026-12-21T02:00:00.123Z"

// Milliseconds since the epoch as that text; years 0000 to 9999.
QByteArray formatUtcMs(qint64 ms);
// The text back (exactly kUtcTextLength characters, every field in its range), or nothing.
std::optional<qint64> parseUtcMs(const char* text, qsizetype size);
inline std::optional<qint64> parseUtcMs(const QByteArray& text) {
    return parseUtcMs(text.constData(), text.size());
}

}  // namespace orvanel
