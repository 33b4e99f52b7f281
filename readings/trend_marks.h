#pragma once
// Events marked on the trends' time axis: holdovers starting and ending, commands sent, the port
// lost and back, the program ending (or stopped without a word) and starting. A bounded list in time order,
// which the chart draws in a lane above its band; the event log's lines give them (app/event_marks.h).
#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <deque>

namespace orvanel {

// ProgramStopped: a run that ended without a word (killed, crashed, the power gone), last seen then.
enum class TrendMarkKind {
    HoldoverStarted,
    HoldoverEnded,
    Command,
    PortLost,
    PortBack,
    ProgramStarted,
    ProgramEnded,
    ProgramStopped
};
constexpr int kTrendMarkKinds = 8;

struct TrendMark {
    qint64 timeMs = 0;
    TrendMarkKind kind = TrendMarkKind::Command;
    QString text;  // what the readout says of it
};

class TrendMarks {
public:
    // As many as the event log keeps lines.
    static constexpr std::size_t kMostMarks = 10000;

    // A mark goes in its place by time; beyond kMostMarks the oldest goes.
    void add(TrendMark mark);
    void clear();
    const std::deque<TrendMark>& marks() const { return m_marks; }
    // Changes so far, so that a chart knows when to draw them again.
    std::int64_t changes() const { return m_changes; }
    // Index of the first mark at or after timeMs.
    std::size_t lowerBound(qint64 timeMs) const;

private:
    std::deque<TrendMark> m_marks;
    std::int64_t m_changes = 0;
};

}  // namespace orvanel
