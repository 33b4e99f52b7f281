#include "platform/number_format.h"

#include <cstdio>

namespace orvanel {

QString formatStatistic(double value) {
    if (value == 0.0) return QStringLiteral("0.00");
    char text[64];
    std::snprintf(text, sizeof text, "%.2e", value);
    return QString::fromLatin1(text);
}

}  // namespace orvanel
