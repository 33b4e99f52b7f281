#include "platform/int_conversion.h"

#include "platform/errors.h"
#include "platform/hex_digits.h"

namespace orvanel {

namespace {
int hexDigit(QChar c) {
    return c.unicode() < 0x100 ? hex::digit(static_cast<char>(c.unicode())) : -1;
}
}  // namespace

std::optional<std::int32_t> tryStrToInt(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' ')) ++i;
    if (i == n) return std::nullopt;

    if (text[i] == QLatin1Char('$')) {
        ++i;
        if (i == n) return std::nullopt;
        std::uint32_t value = 0;
        bool significant = false;
        int significantDigits = 0;
        for (; i < n; ++i) {
            const int d = hexDigit(text[i]);
            if (d < 0) return std::nullopt;
            if (d != 0) significant = true;
            // Leading zeros do not count, so "$0000000001" gives 1, while a ninth significant
            // digit would be shifted out of the 32 bits.
            if (significant && ++significantDigits > 8) return std::nullopt;
            value = (value << 4) | static_cast<std::uint32_t>(d);
        }
        // The top bit becomes the sign: "$FFFFFFFF" gives -1.
        return static_cast<std::int32_t>(value);
    }

    bool negative = false;
    if (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == n) return std::nullopt;
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < '0' || u > '9') return std::nullopt;
        value = value * 10 + (u - '0');
        // Checked at each digit, so that a long text cannot overflow the 64 bits. 2147483648
        // passes here because "-2147483648" is valid; without the minus it is refused below.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t strToInt(QStringView text) {
    if (const auto value = tryStrToInt(text)) return *value;
    throw ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

std::int32_t hexFieldToInt(QStringView field) {
    return strToInt(QStringLiteral("$") + field.toString());
}

}  // namespace orvanel
