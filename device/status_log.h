#pragma once
// The device's log as the program writes it: one status line of 36 characters per 16-second
// window, each ended by CR LF (LF alone, as an editor may leave it, is taken too). The reader
// places every line on the device's window count and says what lies between two lines: the
// settling window the device skips after each adjustment of its DAC, windows without a line
// (the port was closed, lines were lost), or a break (the timestamp went back: the counter was
// cleared or a new run was appended; or it jumped further than a gap can be). Memory stays
// bounded: a line is never kept past its status line's length, and the windows a log may leave
// missing are bounded per step and in all, in proportion to its lines.
#include <QString>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/errors.h"

namespace orvanel {

namespace status_log {

constexpr double kWindowSeconds = 16;
// The timestamp counts windows modulo this.
constexpr int kTimestampModulus = 65536;

// Field places in the 36 characters, counted from 0 (the device's documentation counts from 1).
constexpr int kFllStateAt = 0;        // L U D H
constexpr int kAlarmLatchAt = 2;      // U B T H .
constexpr int kDacAt = 5;             // 4 hex digits
constexpr int kFrequencyChangeAt = 10;  // + - = . ; anything but "." is an adjustment
constexpr int kChangeTypeAt = 12;     // C F .
constexpr int kSampledFrequencyAt = 14;  // 4 hex digits: the count of one window modulo 65536
constexpr int kSampleCounterAt = 19;
constexpr int kAccumulatedAt = 24;     // 16-bit two's complement
constexpr int kTimestampAt = 29;       // 4 hex digits, one count per window
constexpr int kHoldoverCounterAt = 34;  // 2 hex digits
// A line needs at least the fields up to its timestamp to be placed.
constexpr int kPlacedLength = kTimestampAt + 4;

// The device's 16-bit count of one window: a 10 MHz oscillator counts 160,000,000 pulses (26624
// modulo 65536), a 5 MHz one 80,000,000 (46080); a count from 36000 up is taken for 5 MHz.
constexpr int kFiveMegahertzFrom = 36000;
constexpr int kNominal10MHz = 26624;
constexpr int kNominal5MHz = 46080;
constexpr double kPulses10MHz = 160000000.0;
constexpr double kPulses5MHz = 80000000.0;

// A window's count as fractional frequency: (count - nominal) / pulses of its oscillator.
inline double fractionalFrequency(int sampledFrequency) {
    const bool five = sampledFrequency >= kFiveMegahertzFrom;
    return (sampledFrequency - (five ? kNominal5MHz : kNominal10MHz)) / (five ? kPulses5MHz : kPulses10MHz);
}

// Windows of a log that may be missing: a step of the timestamp leaves at most kMaxMissingPerStep
// (a day) missing, and all steps together at most that plus kMissingPerLine for each line read.
// A longer step is a break.
constexpr std::int64_t kMaxMissingPerStep = 5400;
constexpr std::int64_t kMissingPerLine = 4;

}  // namespace status_log

// One status line of a log, placed on its window.
struct StatusLogLine {
    std::int64_t window = 0;  // from 0 at the first line; runs after a break continue the count
    std::int64_t number = 0;  // line number in the file, from 1
    const char* text = nullptr;  // the line's characters, valid during the call only
    int size = 0;
    char fllState = 0;
    char frequencyChange = 0;  // 0 where the line is too short
    int sampledFrequency = 0;
    int timestamp = 0;
    // A hex field of the line, or -1 where it is not all hex digits or the line is too short.
    int hexField(int at, int digits) const;
    bool holdover() const { return fllState == 'H'; }
    bool adjusted() const { return frequencyChange != 0 && frequencyChange != '.'; }
    double fractionalFrequency() const { return status_log::fractionalFrequency(sampledFrequency); }
};

// What lies between a line and the one before it: `count` windows from `first`.
struct StatusLogGap {
    enum Kind { Settling, Missing, Break };
    Kind kind;
    std::int64_t first;
    std::int64_t count;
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

// Splits text given in blocks of any size into lines, for the log and for data files alike: a
// line ends at CR (one LF right after it is skipped) or at LF; Ctrl-Z ends the text as its end
// does; a UTF-8 byte order mark before the first line is skipped. No line may be longer than
// `longest` bytes, wherever the blocks split it: one that is goes to tooLong as soon as it is
// seen to be, so that no more than that is ever kept. The handler has
//   void line(const char* text, std::size_t size, std::int64_t number);   number from 1, blank
//                                                                          lines counted
//   [[noreturn]] void tooLong(const char* text, std::size_t size, std::int64_t number);
//                                                                          the line's first bytes
//   const char* skim(const char* p, const char* end, std::int64_t& number);
// skim may take lines it knows whole where no line is open, counting them, and returns where it
// stopped (p when it takes none).
class TextLines {
public:
    explicit TextLines(std::size_t longest) : m_longest(longest) {}
    // false once the text has ended (Ctrl-Z): the rest of it is not looked at.
    template <class Handler>
    bool feed(const char* p, std::size_t size, Handler& handler);
    template <class Handler>
    void finish(Handler& handler);

private:
    static constexpr char kCtrlZ = 0x1A;
    std::size_t m_longest;
    std::string m_carry;  // the open line's bytes
    int m_bom = 0;        // bytes of a byte order mark seen at the start
    bool m_started = false, m_afterCr = false, m_ended = false;
    std::int64_t m_number = 0;
};

// Reads a log given in blocks of any size, split into lines by TextLines; a blank line carries
// no window, a line longer than 64 characters is no status line. The sink has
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

    const Counts& counts() const { return m_counts; }
    // The window after the last line's.
    std::int64_t windows() const { return m_last + 1; }

private:
    template <class Sink>
    struct Lines;
    template <class Sink>
    void take(const char* text, std::size_t size, std::int64_t number, Sink& sink);
    StatusLogGap place(int timestamp, std::int64_t number);
    // "not a status line"; `cut` when the line goes on past what is shown.
    [[noreturn]] static void refuse(const char* text, std::size_t size, std::int64_t number, bool cut = false);

    // The longest line: anything longer is no status line.
    static constexpr std::size_t kLongestLine = 64;
    TextLines m_text{kLongestLine};
    std::int64_t m_last = -1;  // window of the line before
    int m_lastStamp = -1;
    bool m_lastAdjusted = false;
    Counts m_counts;
};

// ---- implementation of the templates ----

namespace status_log_detail {
extern const std::array<std::int8_t, 256> kHex;
inline int hex4(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const int a = kHex[u[0]], b = kHex[u[1]], c = kHex[u[2]], d = kHex[u[3]];
    return (a | b | c | d) < 0 ? -1 : (a << 12) | (b << 8) | (c << 4) | d;
}
// 36 characters with neither CR, LF nor Ctrl-Z among them, then CR LF: the program's own line.
bool ownLine(const char* p);
}  // namespace status_log_detail

template <class Handler>
bool TextLines::feed(const char* p, std::size_t size, Handler& handler) {
    if (m_ended) return false;
    const char* end = p + size;
    if (!m_started) {
        // A byte order mark: the first three bytes of the text, which may come in pieces.
        static const char kBom[] = "\xEF\xBB\xBF";
        while (p < end && m_bom < 3 && *p == kBom[m_bom]) ++p, ++m_bom;
        if (p == end && m_bom < 3) return true;
        if (m_bom < 3) m_carry.assign(kBom, static_cast<std::size_t>(m_bom));  // not a mark: a line's start
        m_started = true;
    }
    if (m_afterCr && p < end) {
        m_afterCr = false;
        if (*p == '\n') ++p;
    }
    while (p < end) {
        if (m_carry.empty()) {
            p = handler.skim(p, end, m_number);
            if (p >= end) break;
        }
        const char* t = p;
        // Most bytes lie above Ctrl-Z: one comparison passes them.
        while (t < end && (static_cast<unsigned char>(*t) > kCtrlZ || (*t != '\n' && *t != '\r' && *t != kCtrlZ)))
            ++t;
        const auto piece = static_cast<std::size_t>(t - p);
        if (m_carry.size() + piece > m_longest) {
            if (m_carry.empty()) {
                handler.tooLong(p, m_longest, m_number + 1);
            } else {
                m_carry.append(p, m_longest - std::min(m_longest, m_carry.size()));
                handler.tooLong(m_carry.data(), m_carry.size(), m_number + 1);
            }
            m_ended = true;
            return false;
        }
        if (t == end) {
            m_carry.append(p, piece);
            return true;
        }
        if (!m_carry.empty()) {
            m_carry.append(p, piece);
            handler.line(m_carry.data(), m_carry.size(), ++m_number);
            m_carry.clear();
        } else if (*t != kCtrlZ || piece > 0) {
            handler.line(p, piece, ++m_number);
        }
        if (*t == kCtrlZ) {
            m_ended = true;
            return false;
        }
        p = t + 1;
        if (*t == '\r') {
            if (p == end)
                m_afterCr = true;
            else if (*p == '\n')
                ++p;
        }
    }
    return true;
}

template <class Handler>
void TextLines::finish(Handler& handler) {
    // A text of a byte order mark's first bytes alone: they are its line.
    if (!m_started && m_bom > 0) m_carry.assign("\xEF\xBB\xBF", static_cast<std::size_t>(m_bom));
    m_started = true;
    if (!m_ended && !m_carry.empty()) handler.line(m_carry.data(), m_carry.size(), ++m_number);
    m_carry.clear();
    m_ended = true;
}

// The lines of a log as the text splits them; the program's own lines are taken without a search.
template <class Sink>
struct StatusLogReader::Lines {
    StatusLogReader& reader;
    Sink& sink;
    void line(const char* text, std::size_t size, std::int64_t number) { reader.take(text, size, number, sink); }
    [[noreturn]] void tooLong(const char* text, std::size_t size, std::int64_t number) {
        refuse(text, size, number, true);
    }
    const char* skim(const char* p, const char* end, std::int64_t& number) {
        while (end - p >= 38 && status_log_detail::ownLine(p)) {
            reader.take(p, 36, ++number, sink);
            p += 38;
        }
        return p;
    }
};

template <class Sink>
void StatusLogReader::take(const char* text, std::size_t size, std::int64_t number, Sink& sink) {
    if (size == 0) return;
    const char state = text[0];
    if (size < static_cast<std::size_t>(status_log::kPlacedLength) ||
        (state != 'L' && state != 'U' && state != 'D' && state != 'H'))
        refuse(text, size, number);
    const int sampled = status_log_detail::hex4(text + status_log::kSampledFrequencyAt);
    const int stamp = status_log_detail::hex4(text + status_log::kTimestampAt);
    if (sampled < 0 || stamp < 0) refuse(text, size, number);
    const StatusLogGap gap = place(stamp, number);
    if (gap.count > 0) sink.gap(gap);
    StatusLogLine line;
    line.window = m_last;
    line.number = number;
    line.text = text;
    line.size = static_cast<int>(size);
    line.fllState = state;
    line.frequencyChange = size > static_cast<std::size_t>(status_log::kFrequencyChangeAt)
                               ? text[status_log::kFrequencyChangeAt]
                               : '\0';
    line.sampledFrequency = sampled;
    line.timestamp = stamp;
    m_lastAdjusted = line.adjusted();
    ++m_counts.lines;
    m_counts.holdover += line.holdover();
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
