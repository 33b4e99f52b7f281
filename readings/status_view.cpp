/*
 * Looks up each letter field of a status line in its device table, which gives the word to show,
 * and turns the letter's role into a colour. The FLL state letter is read twice more, for the loop
 * switch and for whether the line counts as a sample.
 */
#include "readings/status_view.h"

#include <cstring>

#include "device/report_lines.h"

namespace orvanel {

bool FieldShow::operator==(const FieldShow& other) const {
    // Compares the words themselves, as equal texts may lie at different addresses.
    return colour == other.colour && std::strcmp(text, other.text) == 0;
}

namespace {

FieldColour colourOf(device_format::LetterRole role) {
    using device_format::LetterRole;
    switch (role) {
        case LetterRole::Good:
            return FieldColour::Lime;
        case LetterRole::Fault:
            return FieldColour::Red;
        case LetterRole::Off:
            return FieldColour::Fuchsia;
        case LetterRole::Holdover:
            return FieldColour::Yellow;
        case LetterRole::Change:
            return FieldColour::Aqua;
        case LetterRole::Quiet:
            break;
    }
    return FieldColour::White;
}

template <std::size_t n>
std::optional<FieldShow> show(const std::array<device_format::Letter, n>& table, char code) {
    const device_format::Letter* letter = device_format::letterOf(table, code);
    if (!letter) return std::nullopt;
    // Only the pointer to the word is kept, so the table's text must outlive the result.
    return FieldShow{letter->word, colourOf(letter->role)};
}

// The control window's loop switch: enabled in every state but disabled.
int fllSelection(char code) {
    // Checked first, since a letter without meaning would otherwise read as enabled (0).
    if (!device_format::isFllState(code)) return -1;
    return code == device_format::kDisabled ? 1 : 0;
}

}  // namespace

StatusView statusView(const StatusLine& line) {
    StatusView view;
    using namespace device_format;
    view.fllState = show(kFllStates, line.fllState());
    view.alarmLatch = show(kAlarmLatches, line.alarmLatch());
    view.frequencyChange = show(kFrequencyChanges, line.frequencyChange());
    view.changeType = show(kChangeTypes, line.changeType());
    view.fllSelection = fllSelection(line.fllState());
    view.takesSample = device_format::takesSample(line.fllState());
    return view;
}

}  // namespace orvanel
