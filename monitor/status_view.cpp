/*
 * Maps the letters of a status line to label texts and colours and to the control window's
 * selection. statusView reads each letter and asks the function for its field; the functions keep
 * no state, and a letter they do not know gives an empty value or -1 instead of an error.
 */
#include "monitor/status_view.h"

#include <cstring>

#include "device/report_lines.h"

namespace orvanel {

bool FieldShow::operator==(const FieldShow& other) const {
    // Compares the characters, since equal literals need not share one address.
    return colour == other.colour && std::strcmp(text, other.text) == 0;
}

namespace {

// Each field has its own table because the same letter differs by field: H is yellow here but red
// as a latched alarm.
std::optional<FieldShow> fllStateShow(char code) {
    switch (code) {
        case 'L':
            return FieldShow{"Locked", FieldColour::Lime};
        case 'U':
            return FieldShow{"Unlocked", FieldColour::Red};
        case 'D':
            return FieldShow{"Disabled", FieldColour::Fuchsia};
        case 'H':
            return FieldShow{"Holdover", FieldColour::Yellow};
        default:
            return std::nullopt;
    }
}

std::optional<FieldShow> alarmLatchShow(char code) {
    switch (code) {
        case 'B':
            return FieldShow{"BotRail", FieldColour::Red};
        case 'U':
            return FieldShow{"Unlocked", FieldColour::Red};
        case 'T':
            return FieldShow{"TopRail", FieldColour::Red};
        case 'H':
            return FieldShow{"Holdover", FieldColour::Red};
        case '.':
            return FieldShow{"None", FieldColour::Lime};
        default:
            return std::nullopt;
    }
}

std::optional<FieldShow> frequencyChangeShow(char code) {
    switch (code) {
        case '+':
            return FieldShow{"Incr", FieldColour::Aqua};
        case '-':
            return FieldShow{"Decr", FieldColour::Aqua};
        case '=':
            return FieldShow{"Same", FieldColour::Aqua};
        case '.':
            // No change is white here, while no alarm is lime.
            return FieldShow{"None", FieldColour::White};
        default:
            return std::nullopt;
    }
}

std::optional<FieldShow> changeTypeShow(char code) {
    switch (code) {
        case 'C':
            return FieldShow{"Coarse", FieldColour::Aqua};
        case 'F':
            return FieldShow{"Fine", FieldColour::Aqua};
        case '.':
            return FieldShow{"None", FieldColour::White};
        default:
            return std::nullopt;
    }
}

// Unlocked and holdover also count as enabled: they are states of a loop that is switched on, and
// D alone means it is off.
int fllSelection(char code) {
    switch (code) {
        case 'L':
        case 'U':
        case 'H':
            return 0;
        case 'D':
            return 1;
        default:
            return -1;
    }
}

}  // namespace

StatusView statusView(const StatusLine& line) {
    StatusView view;
    view.fllState = fllStateShow(line.fllState());
    view.alarmLatch = alarmLatchShow(line.alarmLatch());
    view.frequencyChange = frequencyChangeShow(line.frequencyChange());
    view.changeType = changeTypeShow(line.changeType());
    // The state letter is used three times: for the label, the selection and the sample rule.
    view.fllSelection = fllSelection(line.fllState());
    view.takesSample = device_format::takesSample(line.fllState());
    return view;
}

}  // namespace orvanel
