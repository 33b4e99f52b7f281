#pragma once
// Frames the bytes read from the port into lines, each classified as the receive cycle classifies
// the text it reads: a line is everything up to and including a line feed, read from the start
// of a line. Unlike the receive cycle it is not bound to one read per second, so every line that
// arrived whole is taken. At most one line's worth of bytes is held: a longer run without a line
// feed is garbage, dropped up to and including the next line feed. The lines are split as every
// record is (TextLines with RecordText).
#include <QByteArray>
#include <vector>

#include "device/report_lines.h"
#include "device/text_lines.h"

namespace orvanel::recorder {

class LineFramer {
public:
    struct Line {
        LineKind kind;
        QByteArray text;  // the whole line for status and parameter lines; garbage may be cut
    };
    static constexpr qsizetype kMaxPending = device_format::kLongestLine;

    std::vector<Line> feed(const QByteArray& bytes);
    // The port was closed: a partial line cannot be completed by the next open.
    void reset();
    qsizetype pending() const { return static_cast<qsizetype>(m_lines.pending()); }
    // Between two lines: nothing of a line taken yet, nor inside an overlong run.
    bool atLineStart() const { return m_lines.atLineStart(); }

private:
    // A line of up to kMaxPending bytes before its line feed is taken; more is garbage.
    TextLines<RecordText> m_lines{static_cast<std::size_t>(kMaxPending)};
};

}  // namespace orvanel::recorder
