#pragma once
// Every command the program sends. Fixed commands end in CR LF; parameter commands and the short
// read-back request end in a lone LF.
#include <QByteArray>

namespace orvanel::commands {

inline const QByteArray kEnableFll = "E\r\n";
inline const QByteArray kDisableFll = "D\r\n";
inline const QByteArray kVoting = "M01\r\n";
inline const QByteArray kSumming = "M02\r\n";
inline const QByteArray kSlopePositive = "X01\r\n";
inline const QByteArray kSlopeNegative = "X02\r\n";
inline const QByteArray kOutputAlways = "O01\r\n";
inline const QByteArray kOutputIfLocked = "O02\r\n";
inline const QByteArray kClearAlarms = "A\r\n";
inline const QByteArray kClearTimestamp = "C\r\n";
inline const QByteArray kReadBack = "P\r\n";
inline const QByteArray kReadBackShort = "P\n";

// Letter, value in upper-case hexadecimal padded with zeros to digits, LF. The caller checks the
// value's range first.
QByteArray parameterCommand(char letter, int value, int digits);

// Whether bytes are exactly one command of the set above, its terminator included: a fixed
// command, a read-back request, or a parameter command with its digits in range.
bool isCommand(const QByteArray& bytes);

}  // namespace orvanel::commands
