/*
 * Formats parameter commands; digits is a minimum width: 300 in two gives 12C.
 */
#include "device/commands.h"

namespace orvanel::commands {

QByteArray parameterCommand(char letter, int value, int digits) {
    return QByteArray(1, letter) + QByteArray::number(value, 16).toUpper().rightJustified(digits, '0') + '\n';
}

}  // namespace orvanel::commands
