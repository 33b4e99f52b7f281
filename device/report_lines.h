#pragma once
// The two lines the device sends, decoded at the places device/device_format.h gives them, and the
// classification that frames what the receive cycle reads.
#include <QByteArray>
#include <cstdint>

#include "device/device_format.h"

namespace orvanel {

constexpr int kStatusLineLength = device_format::kStatusLineLength;
constexpr int kStatusTextLength = device_format::kStatusTextLength;  // the text view and the log keep it
constexpr int kParameterLineLength = device_format::kParameterLineLength;
constexpr int kMinBytesWaiting = device_format::kMinBytesWaiting;

// Classifies everything read from the port in one piece.
LineKind classifyLine(const QByteArray& text);

// A status line: the first 38 characters of a text classified as one. Numeric fields throw
// ConvertError ("'$<chars>' is not a valid integer value") when they are not all hex digits.
class StatusLine {
public:
    explicit StatusLine(const QByteArray& text) : m_text(text.left(kStatusLineLength)) {}
    QByteArray text36() const { return m_text.left(kStatusTextLength); }

    char fllState() const { return at(device_format::kFllState); }
    char alarmLatch() const { return at(device_format::kAlarmLatch); }
    int dacValue() const { return hex(device_format::kDacValue); }
    char frequencyChange() const { return at(device_format::kFrequencyChange); }
    char changeType() const { return at(device_format::kChangeType); }
    int sampledFrequency() const { return hex(device_format::kSampledFrequency); }
    int sampleCounter() const { return hex(device_format::kSampleCounter); }
    int accumulatedFrequencyDifference() const;  // 16-bit two's complement
    int timestamp() const { return hex(device_format::kTimestamp); }
    int holdoverCounter() const { return hex(device_format::kHoldoverCounter); }

    // The DAC value on the coarse scale of the DAC tune command: one sixteenth, truncated.
    static int coarseDac(int dacValue) { return static_cast<int>(dacValue * 0.0625); }

private:
    // A character past the text reads as NUL.
    char at(device_format::Field field) const { return field.at < m_text.size() ? m_text[field.at] : '\0'; }
    int hex(device_format::Field field) const;
    QByteArray m_text;
};

// A parameter report line: S, F, L, H, W, N as numbers, O, X, M as two-character codes of which
// "01" selects the first choice and anything else the second.
class ParameterLine {
public:
    explicit ParameterLine(const QByteArray& text) : m_text(text.left(kParameterLineLength)) {}

    int S() const { return hex(device_format::kParameterS); }
    int F() const { return hex(device_format::kParameterF); }
    int L() const { return hex(device_format::kParameterL); }
    int H() const { return hex(device_format::kParameterH); }
    int W() const { return hex(device_format::kParameterW); }
    int N() const { return hex(device_format::kParameterN); }
    QByteArray O() const { return code(device_format::kParameterO); }
    QByteArray X() const { return code(device_format::kParameterX); }
    QByteArray M() const { return code(device_format::kParameterM); }
    // Radio group item for a flag: 0 for "01", 1 for anything else.
    static int choice(const QByteArray& code) { return code == "01" ? 0 : 1; }

private:
    QByteArray code(device_format::Field field) const { return m_text.mid(field.at, field.size); }
    int hex(device_format::Field field) const;
    QByteArray m_text;
};

}  // namespace orvanel
