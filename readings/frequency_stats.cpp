/*
 * Folds each sampled count into a mean, spread and extremes, kept twice: for the averaging cycle
 * in progress and for the accumulated totals. update() feeds both sets, formats their texts and,
 * on an adjustment, hands the current texts over as the previous cycle's before the current
 * figures start again. The previous cycle is kept as texts alone, without figures. The callback
 * comes last, so it finds the texts complete.
 */
#include "readings/frequency_stats.h"

#include <cmath>

#include "platform/number_format.h"

namespace orvanel {

namespace {
// The running variance as the device's averaging has always been shown: the squared deviation
// from the mean that already includes x, weighted against the old variance.
double nextVariance(double x, const SampleFigures& f) {
    // Count and mean must already include x. With samples 2 and then 4 the mean is 3 and d is 1,
    // so the result is (1 + 1 * 0) / 2 = 0.5; for a first sample the old variance has weight 0.
    const double d = x - f.mean;
    return (d * d + static_cast<double>(f.count - 1) * f.variance) / static_cast<double>(f.count);
}

void addToMean(std::int64_t x, SampleFigures& f) {
    // The caller raises count first, or the first sample would divide by zero.
    f.mean = static_cast<double>(f.sum + x) / static_cast<double>(f.count);
    f.sum += x;
}

void addToExtremes(double r, SampleFigures& f) {
    // Two separate tests, since the first sample after a reset has to replace both starting
    // values.
    if (r < f.minimum) f.minimum = r;
    if (r > f.maximum) f.maximum = r;
}
}  // namespace

void FrequencyStatistics::update(int sampledFrequency, char frequencyChange) {
    const device_format::Oscillator oscillator = device_format::oscillatorOf(sampledFrequency);
    const std::int64_t nominal = oscillator.nominal;
    const double pulses = oscillator.pulses;

    const std::int64_t x = static_cast<std::int64_t>(sampledFrequency) - nominal;
    m_sampleOffset = x;
    ++m_current.count;
    ++m_accumulated.count;
    addToMean(x, m_current);
    addToMean(x, m_accumulated);

    const double xd = static_cast<double>(x);
    m_current.variance = nextVariance(xd, m_current);
    m_current.deviation = std::sqrt(m_current.variance) / pulses;

    // Extremes are stored as fractions of the pulses, while the mean stays in counts and is
    // divided only for its text.
    const double r = xd / pulses;
    addToExtremes(r, m_current);
    addToExtremes(r, m_accumulated);

    m_accumulated.variance = nextVariance(xd, m_accumulated);
    m_accumulated.deviation = std::sqrt(m_accumulated.variance) / pulses;

    m_texts.Curr_Offset = formatStatistic(m_current.mean / pulses);
    m_texts.Accumul_Offset = formatStatistic(m_accumulated.mean / pulses);
    m_texts.NumAccumSamples = QString::number(m_accumulated.count);
    m_texts.NumCurrSamples = QString::number(m_current.count);
    m_texts.Curr_SD = formatStatistic(m_current.deviation);
    m_texts.Accumul_SD = formatStatistic(m_accumulated.deviation);
    m_texts.Curr_Min = formatStatistic(m_current.minimum);
    m_texts.Curr_Max = formatStatistic(m_current.maximum);
    m_texts.Accumul_Min = formatStatistic(m_accumulated.minimum);
    m_texts.Accumul_Max = formatStatistic(m_accumulated.maximum);

    // The line that brings a DAC adjustment closes the cycle it belongs to.
    if (device_format::isAdjustment(frequencyChange)) endCycle();
    textsChanged();
}

void FrequencyStatistics::endCycle() {
    // The copies come before the current texts are blanked; update() has already formatted them
    // with the closing sample counted in.
    m_texts.NumPrevSamples = m_texts.NumCurrSamples;
    m_texts.Prev_Offset = m_texts.Curr_Offset;
    m_texts.Prev_SD = m_texts.Curr_SD;
    m_texts.Prev_Min = m_texts.Curr_Min;
    m_texts.Prev_Max = m_texts.Curr_Max;
    setCurrentTextsEmpty();
    m_current.reset();
}

void FrequencyStatistics::setCurrentTextsEmpty() {
    const QString none = QStringLiteral("---");
    m_texts.Curr_Offset = m_texts.NumCurrSamples = m_texts.Curr_SD = m_texts.Curr_Min = m_texts.Curr_Max =
        none;
}

void FrequencyStatistics::resetExtremes() {
    m_current.resetExtremes();
    m_accumulated.resetExtremes();
}

void FrequencyStatistics::clearCurrent() {
    setCurrentTextsEmpty();
    m_current.reset();
    textsChanged();
}

void FrequencyStatistics::clearAccumulated() {
    const QString none = QStringLiteral("---");
    m_texts.Accumul_Offset = m_texts.NumAccumSamples = m_texts.Accumul_SD = m_texts.Accumul_Min =
        m_texts.Accumul_Max = none;
    m_accumulated.reset();
    textsChanged();
}

void FrequencyStatistics::textsChanged() {
    if (onTextsChanged) {
        const auto handler = onTextsChanged;  // the handler may replace itself
        handler();
    }
}

}  // namespace orvanel
