#pragma once
// Reading the data of a stability analysis: a log of the program (its status lines, one sample
// per 16-second window) or a plain file of numbers, one a line.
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

struct InputOptions {
    std::optional<InputKind> kind;  // by default: a log when the first line is a status line
    std::optional<double> nominal;  // frequency data in Hz: y = f / nominal - 1
    std::optional<double> tau0;     // seconds; by default 16 for a log, 1 otherwise
};

// Fractional frequency at a fixed interval; NaN marks a window without a sample.
struct FrequencyData {
    std::vector<double> y;
    double tau0 = 1;
    InputKind kind = InputKind::Frequency;
    std::int64_t lines = 0;     // lines read (data lines for a plain file)
    std::int64_t gaps = 0;      // values of y that are missing
    std::int64_t holdover = 0;  // log lines in holdover, which count as gaps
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

// The kind of data in a file: a log when its first line is a status line, else frequency.
InputKind detectInputKind(const QString& path);

// Reads the whole file, or throws InputError; nothing is returned from a file read in part.
// progress reports bytes read and may cancel (InputError "cancelled").
FrequencyData readFrequencyData(const QString& path, const InputOptions& options,
                                const ProgressHook& progress = {});

// The points as CSV: the header "statistic,af,tau,n,alpha,sigma_min,sigma,sigma_max" and one row
// per point, numbers in the C locale with 10 significant digits.
QByteArray formatCsv(const std::vector<StabilityPoint>& points);

// One line per value, C locale, 12 significant digits; "nan" for a gap, which the plain file
// reader takes for one.
QByteArray formatFrequencySeries(const std::vector<double>& y);

}  // namespace orvanel::analysis
