#pragma once
// The status lines of this run for the trends: time of arrival, fractional frequency offset, DAC
// value, holdover counter and FLL state of each, in a fixed-capacity ring that drops the oldest
// line once full. Appending is O(1) and never allocates after construction; the charts ask for
// the lines of a time range summarised per pixel column.
#include <QChar>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "device/device_format.h"

namespace orvanel {

// The FLL states as the trends draw them; Other for a letter the device does not document.
enum class FllBand : std::uint8_t { Locked, Unlocked, Disabled, Holdover, Other };
FllBand fllBandOf(char fllState);
// "Locked", "Unlocked", "Disabled", "Holdover", "Unknown".
const char* fllBandName(FllBand band);
// The band's second cue beside its colour: its name's first letter, "?" where unknown.
QChar fllBandLetter(FllBand band);

// The sample offset of one status line as a fraction of the window's pulse count, in parts in
// 10^9, by the device's 10/5 MHz rule.
double fractionalOffsetPpb(int sampledFrequency);

// One status line, in 16 bytes.
struct TrendSample {
    qint64 timeMs = 0;  // arrival, UTC milliseconds since the epoch
    std::uint16_t sampledFrequency = 0;
    std::uint16_t dac = 0;
    std::uint16_t timestamp = 0;  // the device's window counter
    std::uint8_t holdover = 0;
    FllBand band = FllBand::Other;

    double offsetPpb() const { return fractionalOffsetPpb(sampledFrequency); }
};

// The fields of a status line the trends keep.
struct TrendFields {
    char fllState = device_format::kLocked;
    int dac = 0;
    int sampledFrequency = 0;
    int timestamp = 0;
    int holdoverCounter = 0;
};

enum class TrendSeries { Offset, Dac, Holdover };
constexpr int kTrendSeriesCount = 3;

// What the values of one series in one pixel column span: enough to draw a vertical bar from
// the minimum to the maximum, their mean, and to join them to the neighbours at the first and last
// value. A line without a value for the series (the offset of a line in holdover) is left out.
struct ColumnRange {
    int count = 0;  // values in the column
    double first = 0, last = 0, minimum = 0, maximum = 0, sum = 0;
    // Whether the first value follows the line before without a break or a line without a value.
    bool joinsPrevious = false;
    double mean() const { return count > 0 ? sum / count : 0; }
};

// Why a line does not follow the one before it, so that the time between is no data.
enum class TrendBreak : std::uint8_t {
    None,
    RunStart,  // the program was not running (or no line came before it)
    PortLost,  // the port went away in between
    NotRead,   // the port was not read: the monitor window was closed (or the port closed)
    NoLine,    // no status line came when one was due: the device was silent, or its lines were lost
};
// What the time before a line with that break was: "the program was not running", ...
const char* trendBreakText(TrendBreak reason);

struct TrendColumn {
    int count = 0;  // lines in the column; 0: the column only carries the band
    std::array<ColumnRange, kTrendSeriesCount> series{};
    // The band: the most serious state of the column's lines (holdover, unlocked, disabled,
    // locked), or, in a column without lines, the state that holds from the line before.
    bool hasBand = false;
    FllBand band = FllBand::Other;
    // Whether the column's first line follows the previous column's last line without a break.
    bool joinsPrevious = false;
    // In a column without a band between two lines: why the line after it does not follow the
    // one before (None where no line follows in the store).
    TrendBreak gap = TrendBreak::None;
};

class TrendStore {
public:
    // About 31 days of lines at one line every 16 seconds.
    static constexpr int kDefaultCapacity = 170000;
    // A line follows the one before when it came when that one said it would: a window later, two
    // after an adjustment (as the device's timestamp steps by 1 or 2), at most this much late. A
    // line later than that is drawn after a time without data: a window without a line is no data.
    static constexpr qint64 kLateMs = device_format::kWindowSeconds * 1000 / 2;

    explicit TrendStore(int capacity = kDefaultCapacity);

    // One status line's fields, at timeMs, the UTC time of the clock when the line came. A time the
    // trend file cannot hold (outside the years 0000 to 9999: a broken clock) is refused, and
    // false returned. A time before the last line's (the clock went back) starts a new run there,
    // as a device timestamp that goes back does, and the lines dated after it are taken out, so
    // that the lines stay in time order and every line keeps the time its clock gave it.
    bool append(qint64 timeMs, const TrendFields& fields);
    // Takes out the lines dated after timeMs (the clock now says it is earlier); returns how many.
    int takeOutAfter(qint64 timeMs);
    // Told before lines [from, size()) are taken out, for a clock that went back to timeMs.
    using TakeOut = std::function<void(const TrendStore& store, int from, qint64 timeMs)>;
    void setTakeOutHandler(TakeOut handler) { m_takeOut = std::move(handler); }
    // Lines taken out so, since construction.
    std::int64_t takenOut() const { return m_takenOut; }
    void clear();
    // The program (re)started: the next line appended does not join the one before, however close
    // in time they are, since nothing was watching in between.
    void startRun();
    // Whether startRun came after the last line appended.
    bool runStartPending() const { return m_runStartPending; }
    // The port was lost (PortLost) or the receive cycle stopped (NotRead): the next line
    // appended does not join the one before, since nothing was read in between (after a port
    // loss the device may even be another one). The first reason given before that line counts.
    void markGap(TrendBreak reason);
    // Puts the lines of `earlier` (an earlier run's, read back) before the lines kept now, the
    // oldest dropped beyond the capacity; the first line kept now starts a run. Lines of earlier
    // dated after a line of now are taken out, as for a clock that went back.
    void restoreEarlier(const TrendStore& earlier);

    int size() const { return m_size; }
    int capacity() const { return static_cast<int>(m_ring.size()); }
    bool empty() const { return m_size == 0; }
    // Line i of those kept, 0 the oldest.
    const TrendSample& at(int i) const { return m_ring[physical(i)]; }
    qint64 firstTimeMs() const { return empty() ? 0 : at(0).timeMs; }
    qint64 lastTimeMs() const { return empty() ? 0 : at(m_size - 1).timeMs; }
    // Lines appended since construction or clear, dropped ones included.
    std::int64_t appended() const { return m_appended; }
    // Bytes the store holds for its lines.
    std::size_t memoryBytes() const { return m_ring.capacity() * sizeof(TrendSample); }

    // Index of the first line at or after timeMs (size() when there is none).
    int lowerBound(qint64 timeMs) const;
    // Whether line i starts a run (startRun came before it), and whether it follows line i - 1
    // without a break: in the same run, without a port loss between, and on time (kLateMs).
    bool startsRun(int i) const;
    bool joinsPrevious(int i) const { return breakBefore(i) == TrendBreak::None; }
    // Why line i does not follow line i - 1; RunStart for the oldest line kept.
    TrendBreak breakBefore(int i) const;
    // When the line after line i is due at the latest: kLateMs after the time its timestamp's
    // step would give it (a window, two after an adjustment; a window where the step is unknown).
    qint64 dueBy(int i) const;

    // The lines of [fromMs, toMs) in `columns` columns of equal width.
    std::vector<TrendColumn> columns(qint64 fromMs, qint64 toMs, int columns) const;

    // Value of a series for one line; NaN for the offset of a line in holdover, whose count the
    // oscillator timed itself and so reads nominal.
    static double value(const TrendSample& sample, TrendSeries series);

    // The fractional frequency of each 16-second window from the oldest line kept to the
    // newest, for the stability, placed as a log of the same lines is read (device/status_log.h):
    // NaN for a window without a line (the window after an adjustment, a time the port was
    // closed, by the device's timestamp), for the window of a break (a cleared counter, a jump
    // longer than a day) and for a line in holdover, whose count the oscillator timed itself.
    std::vector<double> fractionalFrequencies() const;
    // The same into `into`, whose memory is reused; of lines [begin, end) only, where given; with
    // lockedOnly, every line not locked is a gap too (the loop still settling, disabled, holdover).
    void fractionalFrequencies(std::vector<double>& into, int begin = 0, int end = -1,
                               bool lockedOnly = false) const;

private:
    std::size_t physical(int i) const { return (m_head + static_cast<std::size_t>(i)) % m_ring.size(); }
    void push(const TrendSample& sample);
    // The gap marked before line i, if any; and the same marked in `into` for its next line.
    std::optional<TrendBreak> markedGap(int i) const;
    void takeMarkedGap(int i, TrendStore& into) const;
    // The number that line i had when it was appended (from 0, dropped lines counted).
    std::int64_t serial(int i) const { return m_appended - m_size + i; }

    std::vector<TrendSample> m_ring;
    std::size_t m_head = 0;  // the oldest line
    int m_size = 0;
    std::int64_t m_appended = 0;
    std::int64_t m_takenOut = 0;
    TakeOut m_takeOut;
    // The serials of the lines that start a run, ascending; those of dropped lines go. A restart
    // adds one, so that the list stays short.
    std::vector<std::int64_t> m_runStarts;
    bool m_runStartPending = false;
    // The lines after a gap marked, by serial, ascending; those of dropped lines go.
    struct MarkedGap {
        std::int64_t serial;
        TrendBreak reason;
        bool operator<(std::int64_t other) const { return serial < other; }
    };
    std::deque<MarkedGap> m_gaps;
    TrendBreak m_gapPending = TrendBreak::None;
};

}  // namespace orvanel
