#pragma once
// The record behind a stability analysis, prepared off the user-interface thread for the Stability
// window: its linear frequency drift, and the record reduced to what a chart can draw in one go.
// Values are at a fixed interval tau0; NaN marks a missing one.
#include <QList>
#include <QPointF>
#include <optional>
#include <vector>

namespace orvanel {

// y = offset + slope * t, t in seconds from the first value, fitted by least squares to the values
// present.
struct LinearDrift {
    double offset = 0;
    double slope = 0;  // per second
    double perDay() const { return slope * 86400.0; }
};

// Nothing when fewer than two values are present.
std::optional<LinearDrift> fitLinearDrift(const std::vector<double>& y, double tau0);
// Subtracts the fitted line from every value present.
void removeDrift(std::vector<double>& y, double tau0, const LinearDrift& drift);

// The phase (time error, seconds) of fractional frequency y: x(0) = 0, x(i + 1) = x(i) + y(i) tau0;
// a missing value adds nothing.
std::vector<double> phaseOf(const std::vector<double>& y, double tau0);

// A record as lines of (seconds from its start, value): the values in each of at most `buckets`
// runs of consecutive values, as their lowest and highest in the order they came, so that no
// extreme is lost. A stretch without values of at least a hundredth of the record breaks the line;
// shorter ones are bridged.
std::vector<QList<QPointF>> traceOfRecord(const std::vector<double>& values, double tau0,
                                          std::size_t buckets);

}  // namespace orvanel
