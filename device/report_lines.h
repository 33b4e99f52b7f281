#pragma once
// The two fixed-layout lines the device sends, and the classification that frames them.
// Positions in the comments count from 1, as the device's documentation does.
#include <QByteArray>
#include <cstdint>

namespace orvanel {

constexpr int kStatusLineLength = 38;     // 36 characters of fields, CR, LF at 38
constexpr int kStatusTextLength = 36;     // what the text view shows and the log file keeps
constexpr int kParameterLineLength = 39;  // "S" at 1, LF at 39
// Nothing is read until more than this many bytes wait in the port.
constexpr int kMinBytesWaiting = 37;

enum class LineKind { Status, Parameter, Garbage };

// Classifies everything read from the port in one piece.
LineKind classifyLine(const QByteArray& text);

// A status line: the first 38 characters of a text classified as one. Numeric fields throw
// ConvertError ("'$<chars>' is not a valid integer value") when they are not all hex digits.
class StatusLine {
public:
    explicit StatusLine(const QByteArray& text) : m_text(text.left(kStatusLineLength)) {}
    QByteArray text36() const { return m_text.left(kStatusTextLength); }

    char fllState() const { return at(1); }          // L U D H
    char alarmLatch() const { return at(3); }        // U B T H .
    int dacValue() const { return hex(6, 4); }       // 0..16383
    char frequencyChange() const { return at(11); }  // + - = .
    char changeType() const { return at(13); }       // C F .
    int sampledFrequency() const { return hex(15, 4); }
    int sampleCounter() const { return hex(20, 4); }
    int accumulatedFrequencyDifference() const;  // 16-bit two's complement
    int timestamp() const { return hex(30, 4); }
    int holdoverCounter() const { return hex(35, 2); }

    // The DAC value on the coarse scale of the DAC tune command: one sixteenth, truncated.
    static int coarseDac(int dacValue) { return static_cast<int>(dacValue * 0.0625); }

private:
    char at(int position) const { return position <= m_text.size() ? m_text[position - 1] : '\0'; }
    int hex(int position, int digits) const;
    QByteArray m_text;
};

// A parameter report line: S, F, L, H, W, N as numbers, O, X, M as two-character codes of which
// "01" selects the first choice and anything else the second.
class ParameterLine {
public:
    explicit ParameterLine(const QByteArray& text) : m_text(text.left(kParameterLineLength)) {}

    int S() const { return hex(2, 4); }
    int F() const { return hex(8, 2); }
    int L() const { return hex(12, 2); }
    int H() const { return hex(16, 2); }
    int W() const { return hex(20, 2); }
    int N() const { return hex(24, 2); }
    QByteArray O() const { return m_text.mid(27, 2); }
    QByteArray X() const { return m_text.mid(31, 2); }
    QByteArray M() const { return m_text.mid(35, 2); }
    // Radio group item for a flag: 0 for "01", 1 for anything else.
    static int choice(const QByteArray& code) { return code == "01" ? 0 : 1; }

private:
    int hex(int position, int digits) const;
    QByteArray m_text;
};

}  // namespace orvanel
