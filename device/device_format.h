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

namespace orvanel {

enum class LineKind { Status, Parameter, Garbage };

namespace device_format {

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
constexpr Field kFllState{0, 1};                // L U D H
constexpr Field kAlarmLatch{2, 1};              // U B T H .
constexpr Field kDacValue{5, 4};                // hex, 0..16383
constexpr Field kFrequencyChange{10, 1};        // + - = .
constexpr Field kChangeType{12, 1};             // C F .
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

// The FLL state letters.
constexpr char kLocked = 'L', kUnlocked = 'U', kDisabled = 'D', kHoldover = 'H';
constexpr bool isFllState(char c) {
    return c == kLocked || c == kUnlocked || c == kDisabled || c == kHoldover;
}

// The frequency change of a line without a DAC adjustment; every other character is one.
constexpr char kNoChange = '.';
constexpr bool isAdjustment(char frequencyChange) {
    return frequencyChange != kNoChange;
}

// ---- The window ----

constexpr int kWindowSeconds = 16;
// After a line that brings an adjustment the device skips a window, in which the oscillator
// settles: the next line comes two windows later, else one.
constexpr int kSecondsAfterAdjustment = 2 * kWindowSeconds;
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
constexpr std::int64_t kMaxMissingPerStep = 5400;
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
