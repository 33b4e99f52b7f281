#pragma once
// The statistics' number format "0.00e+00;;0.00": scientific notation with two decimals, a signed
// exponent of at least two digits, a leading minus sign for negative values, and "0.00" for zero.
// And lengths of time as the event log and the period summary write them.
#include <QString>
#include <QtGlobal>

namespace orvanel {

QString formatStatistic(double value);

// A length of time as H:MM:SS, rounded to the second, with days in front when it has any:
// "1:40:00", "6 d 11:03:20"; a negative length reads 0:00:00.
QString durationText(qint64 ms);

}  // namespace orvanel
