#pragma once
// The statistics' number format "0.00e+00;;0.00": scientific notation with two decimals, a signed
// exponent of at least two digits, a leading minus sign for negative values, and "0.00" for zero.
#include <QString>

namespace orvanel {

QString formatStatistic(double value);

}  // namespace orvanel
