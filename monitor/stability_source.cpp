#include "monitor/live_stability.h"

namespace orvanel {

// TODO: the overlapping Allan deviation from the analysis library, once it is in the tree.
StabilityResult overlappingAllanDeviation(const std::vector<double>& fractionalFrequency, double) {
    StabilityResult result;
    for (double y : fractionalFrequency)
        if (y == y) ++result.samples;
    return result;
}

}  // namespace orvanel
