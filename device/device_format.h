#pragma once
// The device, described once: the two lines it sends (their kinds, lengths and field places) and
// how they are framed; the 16-second window over which it counts its oscillator, and what follows
// from it (the settling window after an adjustment, the wait for the next line, the averaging
// cycle, the steps of its timestamp); and the nominal counts of its 10 and 5 MHz oscillators.
// Everything that reads a line, live or from a file, takes its rules from here. Places count from
// 0; the device's documentation counts from 1.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/hex_digits.h"

namespace orvanel {

enum class LineKind { Status, Parameter, Garbage };

namespace device_format {

// ---- The port ----

// The device speaks at 4800 baud, 8 data bits, no parity, one stop bit, and nothing else.
constexpr int kBaud = 4800;

// ---- The lines ----

// A status line: 36 characters of fields, then CR LF.
constexpr int kStatusTextLength = 36;
constexpr int kStatusLineLength = kStatusTextLength + 2;
// A parameter report line: "S" first, its LF the 39th character.
constexpr int kParameterLineLength = 39;
constexpr char kParameterLineLead = 'S';
// The receive cycle reads nothing until more than this many bytes wait in the port.
constexpr int kMinBytesWaiting = 37;
// The longest line there is: more bytes without a line feed are garbage.
constexpr int kLongestLine = kParameterLineLength;

// Everything read in one piece, by where its line feed stands: a status line has it at its 38th
// character, a parameter report line (which starts with "S") at its 39th.
constexpr LineKind classify(const char* text, std::size_t size) {
    if (size >= std::size_t{kStatusLineLength} && text[kStatusLineLength - 1] == '\n')
        return LineKind::Status;
    if (size >= std::size_t{kParameterLineLength} && text[kParameterLineLength - 1] == '\n' &&
        text[0] == kParameterLineLead)
        return LineKind::Parameter;
    return LineKind::Garbage;
}

struct Field {
    int at;
    int size;
    constexpr int end() const { return at + size; }
};

// The ten fields of a status line, in the order they stand.
constexpr Field kFllState{0, 1};                // kFllStates
constexpr Field kAlarmLatch{2, 1};              // kAlarmLatches
constexpr Field kDacValue{5, 4};                // hex, 0..kDacMax
constexpr Field kFrequencyChange{10, 1};        // kFrequencyChanges
constexpr Field kChangeType{12, 1};             // kChangeTypes
constexpr Field kSampledFrequency{14, 4};       // hex: the count of one window modulo 65536
constexpr Field kSampleCounter{19, 4};          // hex
constexpr Field kAccumulatedDifference{24, 4};  // hex, 16-bit two's complement
constexpr Field kTimestamp{29, 4};              // hex, one count per window, modulo 65536
constexpr Field kHoldoverCounter{34, 2};        // hex
constexpr std::array<Field, 10> kStatusFields{
    kFllState,   kAlarmLatch,       kDacValue,      kFrequencyChange,
    kChangeType, kSampledFrequency, kSampleCounter, kAccumulatedDifference,
    kTimestamp,  kHoldoverCounter};
// A line can be placed on its window once it reaches past its timestamp.
constexpr int kPlacedLength = kTimestamp.end();

// The fields of a parameter report line: S, F, L, H, W, N in hex, O, X, M as two-character codes
// of which "01" selects the first choice.
constexpr Field kParameterS{1, 4};
constexpr Field kParameterF{7, 2};
constexpr Field kParameterL{11, 2};
constexpr Field kParameterH{15, 2};
constexpr Field kParameterW{19, 2};
constexpr Field kParameterN{23, 2};
constexpr Field kParameterO{27, 2};
constexpr Field kParameterX{31, 2};
constexpr Field kParameterM{35, 2};

// ---- Writing a line ----
// What the device writes, built from the same places as every reader takes (the emulator sends
// these).

// `value` in the field's hexadecimal digits, its lowest ones where it has more.
constexpr void putHex(char* line, Field field, unsigned value) {
    hex::write(line + field.at, field.size, value);
}

// The values of a status line's ten fields.
struct StatusFields {
    char fllState, alarmLatch;
    int dacValue;
    char frequencyChange, changeType;
    int sampledFrequency, sampleCounter, accumulatedDifference, timestamp, holdoverCounter;
};

// The line the device sends for them: each field at its place, blanks between, CR LF.
struct StatusText {
    char text[kStatusLineLength];
};
constexpr StatusText statusText(const StatusFields& f) {
    StatusText line{};
    for (char& c : line.text) c = ' ';
    line.text[kFllState.at] = f.fllState;
    line.text[kAlarmLatch.at] = f.alarmLatch;
    putHex(line.text, kDacValue, static_cast<unsigned>(f.dacValue));
    line.text[kFrequencyChange.at] = f.frequencyChange;
    line.text[kChangeType.at] = f.changeType;
    putHex(line.text, kSampledFrequency, static_cast<unsigned>(f.sampledFrequency));
    putHex(line.text, kSampleCounter, static_cast<unsigned>(f.sampleCounter));
    putHex(line.text, kAccumulatedDifference, static_cast<unsigned>(f.accumulatedDifference));
    putHex(line.text, kTimestamp, static_cast<unsigned>(f.timestamp));
    putHex(line.text, kHoldoverCounter, static_cast<unsigned>(f.holdoverCounter));
    line.text[kStatusTextLength] = '\r';
    line.text[kStatusTextLength + 1] = '\n';
    return line;
}

// The values of a parameter report line: S, F, L, H, W, N as numbers, O, X, M as whether the
// first choice is set ("01", else "02").
struct ParameterFields {
    int S, F, L, H, W, N;
    bool O, X, M;
};
struct ParameterText {
    char text[kParameterLineLength];
};
constexpr ParameterText parameterText(const ParameterFields& f) {
    ParameterText line{};
    for (char& c : line.text) c = ' ';
    line.text[0] = kParameterLineLead;
    putHex(line.text, kParameterS, static_cast<unsigned>(f.S));
    putHex(line.text, kParameterF, static_cast<unsigned>(f.F));
    putHex(line.text, kParameterL, static_cast<unsigned>(f.L));
    putHex(line.text, kParameterH, static_cast<unsigned>(f.H));
    putHex(line.text, kParameterW, static_cast<unsigned>(f.W));
    putHex(line.text, kParameterN, static_cast<unsigned>(f.N));
    putHex(line.text, kParameterO, f.O ? 1 : 2);
    putHex(line.text, kParameterX, f.X ? 1 : 2);
    putHex(line.text, kParameterM, f.M ? 1 : 2);
    line.text[kParameterLineLength - 2] = '\r';
    line.text[kParameterLineLength - 1] = '\n';
    return line;
}

// The DAC's range: 0 to this, its rails.
constexpr int kDacMax = 16383;

// The DAC tune command ("T") takes 0 to kTuneMax and sets the DAC to its value times kDacPerTune.
constexpr int kTuneMax = 1023;
constexpr int kDacPerTune = 16;
static_assert((kTuneMax + 1) * kDacPerTune == kDacMax + 1,
              "the tune command reaches every step of the DAC's");

// ---- The letters ----
// The four letter fields of a status line and what each letter means: its word (as the monitor
// shows it and the recorder's CSV writes it), its name (as the device's manual gives it, for
// messages and the event log), and the role of its colour on the monitor. A letter outside a
// field's table means nothing; every reader keeps it as it came.

// What a letter's colour on the monitor stands for.
enum class LetterRole {
    Good,      // locked, no alarm
    Fault,     // unlocked, an alarm latched
    Off,       // the loop disabled
    Holdover,  // the oscillator on its own
    Change,    // a DAC adjustment and its kind
    Quiet,     // no adjustment
};

struct Letter {
    char code;
    const char* word;
    const char* name;
    LetterRole role;
};

// The FLL state.
constexpr char kLocked = 'L', kUnlocked = 'U', kDisabled = 'D', kHoldover = 'H';
// The alarm latch: the first alarm since the last clear, or none.
constexpr char kAlarmUnlocked = 'U', kAlarmBottomRail = 'B', kAlarmTopRail = 'T', kAlarmHoldover = 'H',
               kNoAlarm = '.';
// The frequency change: the DAC moved up, down, or was set to the value it had; or no adjustment.
constexpr char kIncrease = '+', kDecrease = '-', kSame = '=', kNoChange = '.';
// The change type of an adjustment: coarse or fine; or no adjustment.
constexpr char kCoarse = 'C', kFine = 'F', kNoType = '.';

constexpr std::array<Letter, 4> kFllStates{{
    {kLocked, "Locked", "Locked", LetterRole::Good},
    {kUnlocked, "Unlocked", "Unlocked", LetterRole::Fault},
    {kDisabled, "Disabled", "Disabled", LetterRole::Off},
    {kHoldover, "Holdover", "Holdover", LetterRole::Holdover},
}};
constexpr std::array<Letter, 5> kAlarmLatches{{
    {kAlarmUnlocked, "Unlocked", "Unlocked", LetterRole::Fault},
    {kAlarmBottomRail, "BotRail", "Bottom rail", LetterRole::Fault},
    {kAlarmTopRail, "TopRail", "Top rail", LetterRole::Fault},
    {kAlarmHoldover, "Holdover", "Holdover expired", LetterRole::Fault},
    {kNoAlarm, "None", "None", LetterRole::Good},
}};
constexpr std::array<Letter, 4> kFrequencyChanges{{
    {kIncrease, "Incr", "Increase", LetterRole::Change},
    {kDecrease, "Decr", "Decrease", LetterRole::Change},
    {kSame, "Same", "Same", LetterRole::Change},
    {kNoChange, "None", "None", LetterRole::Quiet},
}};
constexpr std::array<Letter, 3> kChangeTypes{{
    {kCoarse, "Coarse", "Coarse", LetterRole::Change},
    {kFine, "Fine", "Fine", LetterRole::Change},
    {kNoType, "None", "None", LetterRole::Quiet},
}};

// The meaning of `code` in a field's table, or null for a letter the device does not send there.
template <std::size_t n>
constexpr const Letter* letterOf(const std::array<Letter, n>& table, char code) {
    for (const Letter& letter : table)
        if (letter.code == code) return &letter;
    return nullptr;
}

constexpr bool isFllState(char c) {
    return letterOf(kFllStates, c) != nullptr;
}

// A line without a DAC adjustment has kNoChange; every other character is one.
constexpr bool isAdjustment(char frequencyChange) {
    return frequencyChange != kNoChange;
}

// ---- The window ----

constexpr int kWindowSeconds = 16;
// The windows of a day (86400 s).
constexpr int kWindowsPerDay = 86400 / kWindowSeconds;
static_assert(kWindowsPerDay * kWindowSeconds == 86400, "a day holds whole windows");
// After a line that brings an adjustment the device skips this many windows, in which the
// oscillator settles: the next line comes that many windows later than the one after it, else one.
constexpr int kSettlingWindows = 1;
constexpr int kSecondsAfterAdjustment = (1 + kSettlingWindows) * kWindowSeconds;
constexpr int kSecondsAfterNoChange = kWindowSeconds;
constexpr int secondsToNextLine(char frequencyChange) {
    return isAdjustment(frequencyChange) ? kSecondsAfterAdjustment : kSecondsAfterNoChange;
}

// In holdover the oscillator times its own window: its count reads nominal and is no sample, and
// a holdover line ends no averaging cycle.
constexpr bool takesSample(char fllState) {
    return fllState != kHoldover;
}
// The device's averaging cycle ends with the sample whose line brings an adjustment.
constexpr bool endsAveragingCycle(char fllState, char frequencyChange) {
    return takesSample(fllState) && isAdjustment(frequencyChange);
}

// The timestamp counts windows modulo this; the windows from one timestamp to the next.
constexpr int kTimestampModulus = 65536;
constexpr int timestampStep(int from, int to) {
    return (to - from) & (kTimestampModulus - 1);
}

// A step of the timestamp leaves at most kMaxMissingPerStep windows (a day) without a line, and
// all steps of a record together at most that plus kMissingPerLine for each line: a longer step is
// a break between two runs, so that what a record holds stays in proportion to its lines.
constexpr std::int64_t kMaxMissingPerStep = kWindowsPerDay;
constexpr std::int64_t kMissingPerLine = 4;

// ---- The oscillator ----

// The 16-bit count of one window: a 10 MHz oscillator counts 160,000,000 pulses (26624 modulo
// 65536), a 5 MHz one 80,000,000 (46080); a count from 36000 up is taken for 5 MHz.
struct Oscillator {
    int nominal;
    double pulses;
};
constexpr Oscillator k10MHz{26624, 160000000.0};
constexpr Oscillator k5MHz{46080, 80000000.0};
constexpr int kFiveMegahertzFrom = 36000;
constexpr Oscillator oscillatorOf(int sampledFrequency) {
    return sampledFrequency >= kFiveMegahertzFrom ? k5MHz : k10MHz;
}
// A window's count as fractional frequency: (count - nominal) / pulses of its oscillator.
constexpr double fractionalFrequency(int sampledFrequency) {
    const Oscillator o = oscillatorOf(sampledFrequency);
    return (sampledFrequency - o.nominal) / o.pulses;
}

}  // namespace device_format

}  // namespace orvanel
