#pragma once
// Reading the data of a stability analysis: a log of the program (its status lines, one sample
// per 16-second window, read by device/status_log.h) or a plain file of numbers: one a line, or
// two, a time stamp and a value, with the gaps where the time stamps leave them.
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/stability.h"
#include "platform/errors.h"

namespace orvanel::analysis {

enum class InputKind {
    Log,        // status lines of the device, as the program logs them
    Frequency,  // fractional frequency, or absolute frequency in Hz when a nominal is given
    Phase,      // phase (time error) in seconds
};

// The time stamps of two-column data.
enum class TimeStamps {
    Seconds,  // seconds, as Unix time or from any start
    Mjd,      // Modified Julian Date, in days
};

struct InputOptions {
    std::optional<InputKind> kind;  // by default: a log when the first line is a status line
    std::optional<double> nominal;  // frequency data in Hz: y = f / nominal - 1
    std::optional<double> tau0;     // seconds; by default 16 for a log, 1 or the time stamps' step
    // By default MJD where the first time stamp lies between 10000 and 100000, else seconds.
    std::optional<TimeStamps> time = std::nullopt;
};

// The longest line of a data file; a longer one is refused before it is read whole.
constexpr std::size_t kLongestDataLine = 65536;

// Fractional frequency at a fixed interval; NaN marks a window without a sample.
struct FrequencyData {
    std::vector<double> y;
    double tau0 = 1;
    InputKind kind = InputKind::Frequency;
    std::int64_t lines = 0;     // lines read (data lines for a plain file)
    std::int64_t gaps = 0;      // values of y that are missing
    std::int64_t holdover = 0;  // log lines in holdover, which count as gaps
    // Windows between lines or time stamps: settling windows after adjustments (logs), other
    // missing windows, and breaks (a timestamp that went back or jumped too far: the runs are
    // joined with one missing value between them).
    std::int64_t settling = 0, missing = 0, breaks = 0;
    bool timeStamped = false;  // two-column data
    std::optional<TimeStamps> time;
    // What the analysis needs to know of the gaps: the long ones (holdover, breaks) and, for phase
    // data, the values that come from interpolated phase.
    GapMarks marks;
    std::int64_t phaseValues = 0;   // phase data: the phase values present as read
    std::int64_t interpolated = 0;  // phase data: missing phase values interpolated

    // The share of the record's values that are missing (its dead time), 0 to 1.
    double deadTime() const { return y.empty() ? 0.0 : static_cast<double>(gaps) / static_cast<double>(y.size()); }
    // How the analysis tells the noise type: from the phase for phase data.
    DataForm form() const { return kind == InputKind::Phase ? DataForm::Phase : DataForm::Frequency; }
};

// A file that cannot be read or holds something else than its kind of data. The message names
// the line: "line 12: ..."; `line` is 0 where no line is to blame.
class InputError : public Error {
public:
    InputError(const QString& message, std::int64_t line) : Error(message), m_line(line) {}
    std::int64_t line() const { return m_line; }

private:
    std::int64_t m_line;
};

// Whether a line (without its end) is one of the device's status lines.
bool isStatusLine(const char* text, std::size_t size);

// The summary line of the data: "log, tau0 16 s, 5000 values, 312 gaps (dead time 6.2 %; ...)".
QString describeData(const FrequencyData& data);
// How the analysis takes the gaps: "12 short gaps (12 values filled ...); 1 long gap, never bridged
// (2 stretches); MTIE and TIE rms of the phase as given".
QString describeGaps(const StabilityAnalysis& analysis, const FrequencyData& data);
// Its part "dead time 6.25 %".
QString describeDeadTime(const FrequencyData& data);

// The kind of data in a file: a log when its first line is a status line, else frequency.
InputKind detectInputKind(const QString& path);

// Reads the whole file, or throws InputError; nothing is returned from a file read in part. The
// file is read once, from its start to its end, so that a pipe serves as well as a file.
// progress reports bytes read and may cancel (InputError "cancelled").
FrequencyData readFrequencyData(const QString& path, const InputOptions& options,
                                const ProgressHook& progress = {});
// The same from a device already open for reading.
FrequencyData readFrequencyData(QIODevice& device, const InputOptions& options,
                                const ProgressHook& progress = {});

// The points as CSV: the header kCsvHeader and one row per point, numbers in the C locale with 10
// significant digits (6 for the equivalent degrees of freedom, 4 for the filled share); the bounds
// and the edf empty where there are none, dead_time_limited 1 where dead time limits the row.
inline constexpr char kCsvHeader[] =
    "statistic,af,tau,n,alpha,sigma_min,sigma,sigma_max,edf,filled_share,dead_time_limited";
QByteArray formatCsv(const std::vector<StabilityPoint>& points);

// One line per value, C locale, 12 significant digits; "nan" for a gap, which the plain file
// reader takes for one.
QByteArray formatFrequencySeries(const std::vector<double>& y);

}  // namespace orvanel::analysis
