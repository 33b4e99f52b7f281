#pragma once
// The timestamped log: one row per status line and one per parameter report line, with the UTC
// time of arrival and every field decoded. A field whose digits do not decode is left empty.
#include <QByteArray>
#include <QDateTime>

namespace orvanel {
class StatusLine;
class ParameterLine;
}  // namespace orvanel

namespace orvanel::recorder {

QByteArray csvHeader();  // ends in LF, as every row does
QByteArray csvStatusRow(const QDateTime& utc, const StatusLine& line);
QByteArray csvParameterRow(const QDateTime& utc, const ParameterLine& line);

}  // namespace orvanel::recorder
