/*
 * Keeps the marks sorted by time as they are added, so that a time is found by binary search.
 */
#include "readings/trend_marks.h"

#include <algorithm>

namespace orvanel {

void TrendMarks::add(TrendMark mark) {
    // Marks of equal time stay in the order added; in a full list, one older than all others is
    // itself dropped.
    const auto at = std::upper_bound(m_marks.begin(), m_marks.end(), mark.timeMs,
                                     [](qint64 t, const TrendMark& m) { return t < m.timeMs; });
    m_marks.insert(at, std::move(mark));
    if (m_marks.size() > kMostMarks) m_marks.pop_front();
    ++m_changes;
}

void TrendMarks::clear() {
    m_marks.clear();
    ++m_changes;
}

std::size_t TrendMarks::lowerBound(qint64 timeMs) const {
    return static_cast<std::size_t>(
        std::lower_bound(m_marks.begin(), m_marks.end(), timeMs,
                         [](const TrendMark& m, qint64 t) { return m.timeMs < t; }) -
        m_marks.begin());
}

}  // namespace orvanel
