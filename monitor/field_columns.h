#pragma once
// Where the ten status line fields stand in the monitor's text view, for the leader lines of the
// field-title picture.
#include <array>

namespace orvanel {

struct FieldColumns {
    int first;  // character positions, counted from 1
    int last;
};

// FLL state, alarm latch, DAC value, frequency change, change type, sampled frequency, sample
// counter, accumulated frequency difference, timestamp, holdover counter.
inline constexpr std::array<FieldColumns, 10> kStatusFieldColumns{
    {{1, 1}, {3, 3}, {6, 9}, {11, 11}, {13, 13}, {15, 18}, {20, 23}, {25, 28}, {30, 33}, {35, 36}}};

// The x of the middle of each field, for a view whose character 1 begins at textLeft and whose
// characters are charWidth wide.
inline std::array<double, 10> fieldCentres(double textLeft, double charWidth) {
    std::array<double, 10> x{};
    for (size_t i = 0; i < x.size(); ++i) {
        const auto& f = kStatusFieldColumns[i];
        x[i] = textLeft + ((f.first - 1) + (f.last - f.first + 1) / 2.0) * charWidth;
    }
    return x;
}

}  // namespace orvanel
