/*
 * Builds the parameter commands and recognises, byte for byte, the commands the device may be
 * sent.
 */
#include "device/commands.h"

#include "device/device_format.h"
#include "platform/hex_digits.h"

namespace orvanel::commands {

// For S, 300 and four digits, the hexadecimal 12c becomes 12C, then 012C, and the result is S012C
// with a line feed. Padding does not shorten a value that is too wide.
QByteArray parameterCommand(char letter, int value, int digits) {
    return QByteArray(1, letter) + QByteArray::number(value, 16).toUpper().rightJustified(digits, '0') + '\n';
}

bool isCommand(const QByteArray& bytes) {
    for (const QByteArray* fixed :
         {&kEnableFll, &kDisableFll, &kVoting, &kSumming, &kSlopePositive, &kSlopeNegative, &kOutputAlways,
          &kOutputIfLocked, &kClearAlarms, &kClearTimestamp, &kReadBack, &kReadBackShort})
        if (bytes == *fixed) return true;
    struct Shape {
        char letter;
        int digits, lowest, highest;
    };
    static constexpr Shape kShapes[] = {{'S', 4, 1, 65535},
                                        {'F', 2, 1, 255},
                                        {'L', 2, 1, 255},
                                        {'H', 2, 1, 255},
                                        {'W', 2, 1, 255},
                                        {'N', 2, 1, 255},
                                        {'T', 4, 0, device_format::kTuneMax}};
    // The shortest parameter command has four bytes: letter, two digits, line feed.
    if (bytes.size() < 4 || !bytes.endsWith('\n')) return false;
    for (const Shape& shape : kShapes) {
        if (bytes[0] != shape.letter || bytes.size() != shape.digits + 2) continue;
        const QByteArray digits = bytes.mid(1, shape.digits);
        // Checked one by one because toInt alone would also accept lower-case digits or a sign.
        for (char c : digits)
            if (hex::upperDigit(c) < 0) return false;
        const int value = digits.toInt(nullptr, 16);
        return value >= shape.lowest && value <= shape.highest;
    }
    return false;
}

}  // namespace orvanel::commands
