/*
 * Turns typed text into the command bytes to send: decimalValue parses or throws, then a range
 * check picks the command.
 */
#include "control/control_rules.h"

#include <QString>

#include "device/commands.h"
#include "platform/errors.h"
#include "platform/int_conversion.h"

namespace orvanel::control {

int decimalValue(QStringView text) {
    if (text.contains(QLatin1Char('$')))
        throw ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return strToInt(text);
}

QByteArray parameterCommandOrReadBack(char letter, int value, int bound, int digits) {
    if (value >= 1 && value < bound) return commands::parameterCommand(letter, value, digits);
    return commands::kReadBackShort;
}

std::optional<QByteArray> dacTuneCommand(int value) {
    // Checked first because parameterCommand tests no range: 1023 becomes T03FF and a LF, while
    // 1024 gives no command.
    if (value < 0 || value > kCoarseDacMax) return std::nullopt;
    return commands::parameterCommand('T', value, 4);
}

}  // namespace orvanel::control
