/*
 * The updates do nothing, so the texts stay at "---" and onTextsChanged stays uncalled.
 */
#include "monitor/frequency_stats.h"

namespace orvanel {

void FrequencyStatistics::update(int, char) {}
void FrequencyStatistics::resetExtremes() {}
void FrequencyStatistics::clearCurrent() {}
void FrequencyStatistics::clearAccumulated() {}

}  // namespace orvanel
