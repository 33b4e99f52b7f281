/*
 * Cuts fixed-position fields out of a device line and parses them as hexadecimal integers, leaving
 * the kind of line to device_format.
 */
#include "device/report_lines.h"

#include <QString>

#include "platform/int_conversion.h"

namespace orvanel {

LineKind classifyLine(const QByteArray& text) {
    return device_format::classify(text.constData(), static_cast<std::size_t>(text.size()));
}

namespace {
int hexField(const QByteArray& text, device_format::Field field) {
    return hexFieldToInt(QString::fromLatin1(text.mid(field.at, field.size)));
}
}  // namespace

int StatusLine::hex(device_format::Field field) const {
    return hexField(m_text, field);
}
int ParameterLine::hex(device_format::Field field) const {
    return hexField(m_text, field);
}

int StatusLine::accumulatedFrequencyDifference() const {
    const int value = hex(device_format::kAccumulatedDifference);
    // Bit 15 is the sign: 7FFF stays 32767, 8000 (32768) becomes -32768 and FFFF (65535) becomes
    // -1.
    return value > 32767 ? value - 65536 : value;
}

}  // namespace orvanel
