#pragma once
// Where the ten status line fields stand in the monitor's text view, for the leader lines of the
// field-title picture.
#include <array>
#include <cstddef>

#include "device/device_format.h"

namespace orvanel {

struct FieldColumns {
    int first;  // character positions, counted from 1
    int last;
};

// FLL state, alarm latch, DAC value, frequency change, change type, sampled frequency, sample
// counter, accumulated frequency difference, timestamp, holdover counter: where the device's
// description places them.
constexpr std::array<FieldColumns, 10> statusFieldColumns() {
    std::array<FieldColumns, 10> columns{};
    for (std::size_t i = 0; i < columns.size(); ++i)
        columns[i] = {device_format::kStatusFields[i].at + 1, device_format::kStatusFields[i].end()};
    return columns;
}
inline constexpr std::array<FieldColumns, 10> kStatusFieldColumns = statusFieldColumns();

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
