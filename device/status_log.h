#pragma once
// The device's status lines placed on its windows, read from a log (one status line of 36
// characters per 16-second window, each ended by CR LF; LF alone, as an editor may leave it, is
// taken too) or taken as they come. The placement says what lies between two lines: the settling
// window the device skips after each adjustment of its DAC, windows without a line (the port was
// closed, lines were lost), or a break (the timestamp went back: the counter was cleared or a new
// run was appended; or it jumped further than a gap can be). Memory stays bounded: a line is
// never kept past its status line's length, and the windows a record may leave missing are
// bounded per step and in all, in proportion to its lines (device/device_format.h).
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "device/device_format.h"
#include "device/text_lines.h"
#include "platform/errors.h"
#include "platform/hex_digits.h"

namespace orvanel {

// One status line of a log, placed on its window.
struct StatusLogLine {
    std::int64_t window = 0;     // from 0 at the first line; runs after a break continue the count
    std::int64_t number = 0;     // line number in the file, from 1
    const char* text = nullptr;  // the line's characters, valid during the call only
    int size = 0;
    char fllState = 0;
    char frequencyChange = 0;  // 0 where the line is too short
    int sampledFrequency = 0;
    int timestamp = 0;
    // A hex field of the line, or -1 where it is not all hex digits or the line is too short.
    int hexField(int at, int digits) const;
    int hexField(device_format::Field field) const { return hexField(field.at, field.size); }
    bool holdover() const { return !device_format::takesSample(fllState); }
    bool adjusted() const { return frequencyChange != 0 && device_format::isAdjustment(frequencyChange); }
    double fractionalFrequency() const { return device_format::fractionalFrequency(sampledFrequency); }
};

// What lies between a line and the one before it: `count` windows from `first`.
struct StatusLogGap {
    enum Kind { Settling, Missing, Break };
    Kind kind;
    std::int64_t first;
    std::int64_t count;
};

// Places lines on the device's windows by their timestamps, one line after another: the windows
// between two lines are the settling window after an adjustment, missing windows, or a break of
// one window (the runs on either side are joined with one window between them, so that no
// difference of adjacent values spans the join).
class WindowPlacement {
public:
    struct Counts {
        std::int64_t lines = 0;     // lines placed
        std::int64_t settling = 0;  // settling windows after adjustments
        std::int64_t missing = 0;   // other windows without a line
        std::int64_t breaks = 0;    // breaks: the record has breaks + 1 runs
    };

    // The gap before the next line, stamped `timestamp`; afterAdjustment: the line before brought
    // an adjustment. Nothing, and nothing placed, when the timestamp repeats the line before's:
    // two lines of one window.
    std::optional<StatusLogGap> place(int timestamp, bool afterAdjustment);
    // The same for a line `step` windows after the one before (the first line is placed on window
    // 0 whatever its step); nothing for a step below 1.
    std::optional<StatusLogGap> placeStep(std::int64_t step, bool afterAdjustment);
    // The next line after a break, whatever its timestamp.
    StatusLogGap placeAfterBreak(int timestamp);

    // The window of the line placed last (-1 before the first).
    std::int64_t window() const { return m_last; }
    const Counts& counts() const { return m_counts; }

private:
    StatusLogGap advance(StatusLogGap gap);

    std::int64_t m_last = -1;
    int m_lastStamp = -1;
    Counts m_counts;
};

// A log that is no log: "line 12: not a status line: '...'"; line 0 when no line is to blame.
class StatusLogError : public Error {
public:
    StatusLogError(const QString& message, std::int64_t line) : Error(message), m_line(line) {}
    std::int64_t line() const { return m_line; }

private:
    std::int64_t m_line;
};

// Whether a line (without its end) is one of the device's status lines.
bool isStatusLogLine(const char* text, std::size_t size);

// Reads a log given in blocks of any size, split into lines by the plain text rules
// (device/text_lines.h); a blank line carries no window, a line longer than 64 characters is no
// status line. The sink has
//   void line(const StatusLogLine&);   for each status line, holdover lines included
//   void gap(const StatusLogGap&);     before the line that follows the gap
// and both may throw. feed() and finish() throw StatusLogError on a line that is not a status
// line or whose timestamp repeats the line before's.
class StatusLogReader {
public:
    struct Counts {
        std::int64_t lines = 0;     // status lines
        std::int64_t holdover = 0;  // of them in holdover
        std::int64_t settling = 0;  // settling windows after adjustments
        std::int64_t missing = 0;   // other windows without a line
        std::int64_t breaks = 0;    // breaks: the log has breaks + 1 runs
    };

    // false once the log has ended (Ctrl-Z).
    template <class Sink>
    bool feed(const char* p, std::size_t size, Sink& sink);
    template <class Sink>
    void finish(Sink& sink);

    Counts counts() const;
    // The window after the last line's.
    std::int64_t windows() const { return m_placement.window() + 1; }

private:
    template <class Sink>
    struct Lines;
    template <class Sink>
    void take(const char* text, std::size_t size, std::int64_t number, Sink& sink);
    StatusLogGap place(int timestamp, std::int64_t number);
    // "not a status line"; `cut` when the line goes on past what is shown.
    [[noreturn]] static void refuse(const char* text, std::size_t size, std::int64_t number,
                                    bool cut = false);

    // The longest line: anything longer is no status line.
    static constexpr std::size_t kLongestLine = 64;
    TextLines<PlainText> m_text{kLongestLine};
    WindowPlacement m_placement;
    bool m_lastAdjusted = false;
    std::int64_t m_holdover = 0;
};

// ---- implementation of the templates ----

// The lines of a log as the text splits them.
template <class Sink>
struct StatusLogReader::Lines {
    StatusLogReader& reader;
    Sink& sink;
    void line(const char* text, std::size_t size, std::int64_t number) {
        reader.take(text, size, number, sink);
    }
    [[noreturn]] void tooLong(const char* text, std::size_t size, std::int64_t number) {
        refuse(text, size, number, true);
    }
};

template <class Sink>
void StatusLogReader::take(const char* text, std::size_t size, std::int64_t number, Sink& sink) {
    using namespace device_format;
    if (size == 0) return;
    const char state = text[kFllState.at];
    if (size < static_cast<std::size_t>(kPlacedLength) || !isFllState(state)) refuse(text, size, number);
    const int sampled = hex::read4(text + kSampledFrequency.at);
    const int stamp = hex::read4(text + kTimestamp.at);
    if (sampled < 0 || stamp < 0) refuse(text, size, number);
    const StatusLogGap gap = place(stamp, number);
    if (gap.count > 0) sink.gap(gap);
    StatusLogLine line;
    line.window = m_placement.window();
    line.number = number;
    line.text = text;
    line.size = static_cast<int>(size);
    line.fllState = state;
    line.frequencyChange =
        size > static_cast<std::size_t>(kFrequencyChange.at) ? text[kFrequencyChange.at] : '\0';
    line.sampledFrequency = sampled;
    line.timestamp = stamp;
    m_lastAdjusted = line.adjusted();
    m_holdover += line.holdover();
    sink.line(line);
}

template <class Sink>
bool StatusLogReader::feed(const char* p, std::size_t size, Sink& sink) {
    Lines<Sink> lines{*this, sink};
    return m_text.feed(p, size, lines);
}

template <class Sink>
void StatusLogReader::finish(Sink& sink) {
    Lines<Sink> lines{*this, sink};
    m_text.finish(lines);
}

}  // namespace orvanel
