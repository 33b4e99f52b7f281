/*
 * Thins a long record to at most two points per bucket, the lowest and the highest value, so that
 * short peaks stay visible. NaN marks a missing value, and long runs of missing values split the
 * trace into separate lines.
 */
#include "records/stability_record.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvanel {

std::vector<QList<QPointF>> traceOfRecord(const std::vector<double>& values, double tau0,
                                          std::size_t buckets) {
    std::vector<QList<QPointF>> lines;
    const std::size_t size = values.size();
    if (size == 0 || buckets == 0) return lines;
    // With no more buckets than values, no bucket is without an index: 10 values in 4 buckets
    // start at 0, 2, 5 and 7.
    buckets = std::min(buckets, size);
    // A hundredth of the buckets, at least one: of 800, 8 empty ones in a row break the line, and
    // fewer are bridged.
    const std::size_t longGap = std::max<std::size_t>(1, buckets / 100);
    std::size_t empty = 0;  // buckets without a value since the last with one
    QList<QPointF> line;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t from = b * size / buckets, to = (b + 1) * size / buckets;
        // The end index stands for "none found yet".
        std::size_t low = to, high = to;
        for (std::size_t i = from; i < to; ++i) {
            if (std::isnan(values[i])) continue;
            if (low == to || values[i] < values[low]) low = i;
            if (high == to || values[i] > values[high]) high = i;
        }
        if (low == to) {
            ++empty;
            continue;
        }
        if (empty >= longGap && !line.isEmpty()) lines.push_back(std::exchange(line, {}));
        empty = 0;
        // Put in order of index, so the trace never runs back in time.
        const std::size_t first = std::min(low, high), last = std::max(low, high);
        line.append(QPointF(static_cast<double>(first) * tau0, values[first]));
        if (last != first) line.append(QPointF(static_cast<double>(last) * tau0, values[last]));
    }
    if (!line.isEmpty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace orvanel
