#pragma once
// The recorder's CSV file (orvanel-recorder --csv), declared once for its writer (recorder/
// csv_rows.*) and its reader (readings/recorder_csv.*): its header, its columns, and the words of
// its cells. One row per line of the device, in the order they came: the UTC time of arrival,
// the kind ("status" or "parameters"), then the fields of a status line (the letters as their
// words, device_format.h) or of a parameter report, the cells of the other kind left empty.
// A letter that is none of a field's is written as "0x" and two hexadecimal digits.
#include <array>

namespace orvanel::recorder_csv {

// The first line, without its LF; every line ends in LF.
inline constexpr char kHeader[] =
    "time_utc,kind,fll_state,alarm_latch,dac_value,frequency_change,change_type,sampled_frequency,"
    "frequency_offset,sample_counter,accumulated_difference,timestamp,holdover_counter,S,F,L,H,W,N,O,X,M";

enum Column {
    Time,
    Kind,
    Fll,
    Alarm,
    Dac,
    Change,
    Type,
    Sampled,
    Offset,
    Counter,
    Accumulated,
    Timestamp,
    Holdover,
    S,
    F,
    L,
    H,
    W,
    N,
    O,
    X,
    M,
    kColumns
};
// The cells of each kind: a status line's from Fll to Holdover, a parameter report's from S to M.
constexpr int kStatusColumns = Holdover - Fll + 1;
constexpr int kParameterColumns = M - S + 1;

inline constexpr char kStatusKind[] = "status";
inline constexpr char kParametersKind[] = "parameters";

// The words of a parameter report's choices: its first ("01") and its second.
struct Choice {
    const char* first;
    const char* second;
};
constexpr Choice kOutput{"Always", "IfLocked"};
constexpr Choice kSlope{"Positive", "Negative"};
constexpr Choice kMode{"Voting", "Summing"};

// A letter that is none of a field's: "0x41".
inline constexpr char kUnknownLetterLead[] = "0x";

}  // namespace orvanel::recorder_csv
