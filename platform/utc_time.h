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

// The times that text holds: 0000-01-01T00:00:00.000Z to 9999-12-31T23:59:59.999Z.
constexpr qint64 kUtcTextFirstMs = -62167219200000;
constexpr qint64 kUtcTextLastMs = 253402300799999;
constexpr bool utcTextHolds(qint64 ms) {
    return ms >= kUtcTextFirstMs && ms <= kUtcTextLastMs;
}

// Milliseconds since the epoch as that text; a time outside what it holds is written as the
// first or the last it holds, so that the texts stay in the order of their times.
QByteArray formatUtcMs(qint64 ms);
// The text back (exactly kUtcTextLength characters, every field in its range), or nothing.
std::optional<qint64> parseUtcMs(const char* text, qsizetype size);
inline std::optional<qint64> parseUtcMs(const QByteArray& text) {
    return parseUtcMs(text.constData(), text.size());
}

}  // namespace orvanel
