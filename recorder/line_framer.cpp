#include "recorder/line_framer.h"

namespace orvanel::recorder {

namespace {
struct Framed {
    std::vector<LineFramer::Line>& lines;
    void line(const char* text, std::size_t size, std::int64_t) {
        QByteArray line(text, static_cast<qsizetype>(size));
        line.append('\n');
        // The line ends at its first line feed, so the classification takes it only when that
        // feed stands where a status or parameter report line has it.
        const LineKind kind = classifyLine(line);
        if (kind == LineKind::Garbage && line.size() > LineFramer::kMaxPending)
            line.truncate(LineFramer::kMaxPending);
        lines.push_back({kind, line});
    }
    // A run without a line feed longer than any line: garbage, told at once.
    void tooLong(const char* text, std::size_t size, std::int64_t) {
        lines.push_back({LineKind::Garbage, QByteArray(text, static_cast<qsizetype>(size))});
    }
    void longLineEnded(std::int64_t) {}
};
}  // namespace

std::vector<LineFramer::Line> LineFramer::feed(const QByteArray& bytes) {
    std::vector<Line> lines;
    Framed framed{lines};
    m_lines.feed(bytes.constData(), static_cast<std::size_t>(bytes.size()), framed);
    return lines;
}

void LineFramer::reset() {
    m_lines.dropOpenLine();
}

}  // namespace orvanel::recorder
