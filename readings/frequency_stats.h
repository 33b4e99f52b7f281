#pragma once
// Frequency statistics of the sampled frequency: the current averaging cycle, the previous one and
// the accumulated totals, with their fifteen display texts.
#include <QString>
#include <cstdint>
#include <functional>

#include "device/device_format.h"

namespace orvanel {

struct StatisticsTexts {
    QString NumCurrSamples{"---"}, Curr_Offset{"---"}, Curr_SD{"---"}, Curr_Min{"---"}, Curr_Max{"---"};
    QString NumPrevSamples{"---"}, Prev_Offset{"---"}, Prev_SD{"---"}, Prev_Min{"---"}, Prev_Max{"---"};
    QString NumAccumSamples{"---"}, Accumul_Offset{"---"}, Accumul_SD{"---"}, Accumul_Min{"---"},
        Accumul_Max{"---"};
};

// The figures of one set of samples. Means and variances are in counts; deviation and extremes
// are already relative to the window pulse count. Counts and sums are 64 bits wide so that weeks
// of samples cannot overflow them.
struct SampleFigures {
    static constexpr double kNoMinimum = 65535.0;
    static constexpr double kNoMaximum = -65535.0;

    std::int64_t count = 0;
    std::int64_t sum = 0;
    double mean = 0.0;
    double variance = 0.0;
    double deviation = 0.0;
    double minimum = kNoMinimum;
    double maximum = kNoMaximum;

    void reset() { *this = SampleFigures(); }
    void resetExtremes() {
        minimum = kNoMinimum;
        maximum = kNoMaximum;
    }
};

class FrequencyStatistics {
public:
    // The device's 16-bit counter over one 16-second window (device/device_format.h).
    static constexpr int kFiveMegahertzFrom = device_format::kFiveMegahertzFrom;
    static constexpr int kNominal10MHz = device_format::k10MHz.nominal;
    static constexpr int kNominal5MHz = device_format::k5MHz.nominal;
    static constexpr double kPulses10MHz = device_format::k10MHz.pulses;
    static constexpr double kPulses5MHz = device_format::k5MHz.pulses;

    // One sample's offset from the nominal count of its oscillator (10 or 5 MHz, chosen by the
    // sampled frequency), as a fraction of the pulses of one window.
    static double fractionalOffset(int sampledFrequency) {
        return device_format::fractionalFrequency(sampledFrequency);
    }

    // One status line's sampled frequency and frequency change character, for a line that takes
    // a sample (device_format::takesSample). A line that brings an adjustment ends the averaging
    // cycle after its sample has been counted in it.
    void update(int sampledFrequency, char frequencyChange);
    // The minima and maxima start afresh; counts, means and texts stay.
    void resetExtremes();
    void clearCurrent();
    void clearAccumulated();

    const StatisticsTexts& texts() const { return m_texts; }
    const SampleFigures& current() const { return m_current; }
    const SampleFigures& accumulated() const { return m_accumulated; }
    std::int64_t sampleOffset() const { return m_sampleOffset; }

    // Called after any change of the texts (the statistics window refreshes its labels).
    std::function<void()> onTextsChanged;

private:
    void endCycle();
    void setCurrentTextsEmpty();
    void textsChanged();

    std::int64_t m_sampleOffset = 0;
    SampleFigures m_current;
    SampleFigures m_accumulated;
    StatisticsTexts m_texts;
};

}  // namespace orvanel
