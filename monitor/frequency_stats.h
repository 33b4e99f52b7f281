#pragma once
// Frequency statistics of the sampled frequency: the current averaging cycle, the previous one and
// the accumulated totals, with their fifteen display texts.
#include <QString>
#include <functional>

namespace orvanel {

struct StatisticsTexts {
    QString NumCurrSamples{"---"}, Curr_Offset{"---"}, Curr_SD{"---"}, Curr_Min{"---"}, Curr_Max{"---"};
    QString NumPrevSamples{"---"}, Prev_Offset{"---"}, Prev_SD{"---"}, Prev_Min{"---"}, Prev_Max{"---"};
    QString NumAccumSamples{"---"}, Accumul_Offset{"---"}, Accumul_SD{"---"}, Accumul_Min{"---"},
        Accumul_Max{"---"};
};

class FrequencyStatistics {
public:
    // One status line's sampled frequency and frequency change character.
    void update(int sampledFrequency, char frequencyChange);
    void resetExtremes();
    void clearCurrent();
    void clearAccumulated();
    const StatisticsTexts& texts() const { return m_texts; }
    // Called after any change of the texts (the statistics window refreshes its labels).
    std::function<void()> onTextsChanged;

private:
    StatisticsTexts m_texts;
};

}  // namespace orvanel
