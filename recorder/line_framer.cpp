#include "recorder/line_framer.h"

namespace orvanel::recorder {

std::vector<LineFramer::Line> LineFramer::feed(const QByteArray& bytes) {
    std::vector<Line> lines;
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', from);
        if (m_skipping) {
            if (lf < 0) return lines;
            m_skipping = false;
            from = lf + 1;
            continue;
        }
        if (lf < 0) {
            m_pending.append(bytes.constData() + from, bytes.size() - from);
            if (m_pending.size() > kMaxPending) {
                lines.push_back({LineKind::Garbage, m_pending.left(kMaxPending)});
                m_pending.clear();
                m_skipping = true;
            }
            return lines;
        }
        QByteArray line = m_pending;
        line.append(bytes.constData() + from, lf + 1 - from);
        m_pending.clear();
        from = lf + 1;
        // The line ends at its first line feed, so the classification takes it only when that
        // feed stands where a status or parameter report line has it.
        const LineKind kind = classifyLine(line);
        if (kind == LineKind::Garbage && line.size() > kMaxPending) line.truncate(kMaxPending);
        lines.push_back({kind, line});
    }
    return lines;
}

void LineFramer::reset() {
    m_pending.clear();
    m_skipping = false;
}

}  // namespace orvanel::recorder
