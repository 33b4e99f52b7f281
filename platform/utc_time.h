#pragma once
// UTC times as the program's files write them: ISO 8601 to the millisecond, "2026-12-21T02:00:00.123Z"
// (what Qt::ISODateWithMs gives for a UTC time), read and written without QDateTime, so that a file
// of a month of lines reads in milliseconds.
#include <QByteArray>
#include <QtGlobal>
#include <optional>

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
