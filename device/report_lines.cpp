#include "device/report_lines.h"

#include <QString>

#include "platform/int_conversion.h"

namespace orvanel {

LineKind classifyLine(const QByteArray& text) {
    if (text.size() >= kStatusLineLength && text[kStatusLineLength - 1] == '\n') return LineKind::Status;
    if (text.size() >= kParameterLineLength && text[kParameterLineLength - 1] == '\n' && text[0] == 'S')
        return LineKind::Parameter;
    return LineKind::Garbage;
}

namespace {
int hexField(const QByteArray& text, int position, int digits) {
    return hexFieldToInt(QString::fromLatin1(text.mid(position - 1, digits)));
}
}  // namespace

int StatusLine::hex(int position, int digits) const {
    return hexField(m_text, position, digits);
}
int ParameterLine::hex(int position, int digits) const {
    return hexField(m_text, position, digits);
}

int StatusLine::accumulatedFrequencyDifference() const {
    const int value = hex(25, 4);
    return value > 32767 ? value - 65536 : value;
}

}  // namespace orvanel
