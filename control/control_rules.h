#pragma once
// What the control window sends for a value typed into one of its edits, kept apart from the
// window so that the range rules stand on their own.
#include <QByteArray>
#include <QStringView>
#include <optional>

namespace orvanel::control {

// The edit's whole text as a decimal integer (leading blanks and a sign allowed, as the integer
// conversion takes them). Throws ConvertError "'<text>' is not a valid integer value" otherwise,
// also for the "$" hexadecimal form, since these edits take decimal numbers only.
int decimalValue(QStringView text);

// A numeric parameter: its command when 1 <= value < bound, else the short read-back request,
// which brings the device's values back into the edits.
QByteArray parameterCommandOrReadBack(char letter, int value, int bound, int digits);

// The DAC tune command for a coarse value from 0 to 1023; nothing outside that range.
std::optional<QByteArray> dacTuneCommand(int value);

constexpr int kCoarseDacMax = 1023;

}  // namespace orvanel::control
