#pragma once
// The trends' marks of the event log's lines: holdovers, commands sent, the port lost and back, the
// program ending and starting.
#include <QString>
#include <deque>
#include <optional>

#include "readings/trend_marks.h"

namespace orvanel {

std::optional<TrendMark> markOf(const QString& eventLine);
// The marks of every line, in place of those there were.
void markAll(TrendMarks& marks, const std::deque<QString>& eventLines);

}  // namespace orvanel
