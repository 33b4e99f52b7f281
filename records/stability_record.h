#pragma once
// The record behind a stability analysis, prepared off the user-interface thread for the Stability
// window: the record reduced to what a chart can draw in one go. Values are at a fixed interval
// tau0; NaN marks a missing one.
#include <QList>
#include <QPointF>
#include <vector>

namespace orvanel {

// A record as lines of (seconds from its start, value): the values in each of at most `buckets`
// runs of consecutive values, as their lowest and highest in the order they came, so that no
// extreme is lost. A stretch without values of at least a hundredth of the record breaks the line;
// shorter ones are bridged.
std::vector<QList<QPointF>> traceOfRecord(const std::vector<double>& values, double tau0,
                                          std::size_t buckets);

}  // namespace orvanel
