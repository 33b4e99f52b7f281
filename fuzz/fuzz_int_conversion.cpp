// Any text converts to a value that prints back to an equivalent text, or fails with the message.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "platform/errors.h"
#include "platform/int_conversion.h"

using namespace orvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto value = tryStrToInt(text);
    try {
        const int v = strToInt(text);
        if (!value || *value != v) __builtin_trap();
        const QString trimmed = text.trimmed();
        if (!trimmed.startsWith(QLatin1Char('$'))) {
            // A decimal value round-trips through its own text.
            if (tryStrToInt(QString::number(v)) != v) __builtin_trap();
        }
    } catch (const ConvertError& e) {
        if (value) __builtin_trap();
        if (e.message() != QStringLiteral("'%1' is not a valid integer value").arg(text)) __builtin_trap();
    }
    return 0;
}
