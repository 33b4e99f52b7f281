#pragma once
// What the monitor window shows for a status line's letter fields and the control window's FLL
// selection: a plain mapping, so the window only applies it.
#include <optional>

#include "device/device_format.h"

namespace orvanel {

class StatusLine;

// The background colours of the monitor's field labels.
enum class FieldColour { Lime, Red, Fuchsia, Yellow, Aqua, White };

struct FieldShow {
    const char* text;
    FieldColour colour;
    bool operator==(const FieldShow& other) const;
};

struct StatusView {
    // A letter without meaning leaves its label as it is: no value.
    std::optional<FieldShow> fllState;         // Label1
    std::optional<FieldShow> alarmLatch;       // Label2
    std::optional<FieldShow> frequencyChange;  // Label4
    std::optional<FieldShow> changeType;       // Label5
    // The control window's RadioGroup1 item: 0 loop enabled, 1 disabled, -1 for a state letter
    // without meaning (the selection stays).
    int fllSelection = -1;
    // Holdover lines count no sample and end no averaging cycle.
    bool takesSample = true;
};

// Reads only the letter fields, so it never throws.
StatusView statusView(const StatusLine& line);

}  // namespace orvanel
