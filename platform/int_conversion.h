#pragma once
// Integer conversion of text, as the settings file and the device's hexadecimal fields use it:
// leading blanks, then either an optional sign and decimal digits (signed 32-bit range) or "$" and
// hexadecimal digits in either case (up to 32 significant bits); nothing may follow.
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace orvanel {

// The value, or nothing when the text does not convert.
std::optional<std::int32_t> tryStrToInt(QStringView text);

// The value; throws ConvertError "'<text>' is not a valid integer value" when it does not convert.
std::int32_t strToInt(QStringView text);

// A hexadecimal field of the device: "$" put in front of its characters, then converted.
std::int32_t hexFieldToInt(QStringView field);

}  // namespace orvanel
