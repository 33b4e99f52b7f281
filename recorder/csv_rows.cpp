/*
 * Turns one decoded report line and its arrival time into one comma-separated row. Status and
 * parameter rows share one header, so both builders list their cells in header order and fill the
 * other kind's columns with empty cells. Letter codes go through a table lookup and numbers
 * through a wrapper that catches a failed conversion, so a bad number costs its own cell and not
 * the row. Nothing is kept between calls.
 */
#include "recorder/csv_rows.h"

#include <QStringList>
#include <functional>

#include "device/device_format.h"
#include "device/recorder_csv_format.h"
#include "device/report_lines.h"
#include "platform/errors.h"

namespace orvanel::recorder {

namespace {
using recorder_csv::kParameterColumns;
using recorder_csv::kStatusColumns;

// A code the device sent that is none of the listed ones, written so that no spreadsheet takes it
// for a formula or a separator.
QString unknownCode(char c) {
    // The cast keeps a byte above 0x7f from turning negative, and the width of 2 keeps the leading
    // zero: '=' gives "3d" after the lead, a tab gives "09".
    return QLatin1String(recorder_csv::kUnknownLetterLead) +
           QStringLiteral("%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
}

template <std::size_t n>
QString decoded(char c, const std::array<device_format::Letter, n>& letters) {
    if (const device_format::Letter* letter = device_format::letterOf(letters, c))
        return QString::fromLatin1(letter->word);
    return unknownCode(c);
}

// Takes a callable, not a value, so that the conversion runs inside the try.
QString number(const std::function<int()>& field) {
    try {
        return QString::number(field());
    } catch (const ConvertError&) {
        return {};
    }
}

QString time(const QDateTime& utc) {
    return utc.toUTC().toString(Qt::ISODateWithMs);
}

// Cells are joined without quoting: one that held a comma would shift the columns after it.
QByteArray row(const QStringList& cells) {
    return cells.join(QLatin1Char(',')).toLatin1() + '\n';
}
}  // namespace

QByteArray csvHeader() {
    return QByteArray(recorder_csv::kHeader) + '\n';
}

QByteArray csvStatusRow(const QDateTime& utc, const StatusLine& line) {
    QString offset;
    try {
        offset = QString::number(device_format::fractionalFrequency(line.sampledFrequency()), 'g', 10);
    } catch (const ConvertError&) {
    }
    QStringList cells{time(utc),
                      QLatin1String(recorder_csv::kStatusKind),
                      decoded(line.fllState(), device_format::kFllStates),
                      decoded(line.alarmLatch(), device_format::kAlarmLatches),
                      number([&] { return line.dacValue(); }),
                      decoded(line.frequencyChange(), device_format::kFrequencyChanges),
                      decoded(line.changeType(), device_format::kChangeTypes),
                      number([&] { return line.sampledFrequency(); }),
                      offset,
                      number([&] { return line.sampleCounter(); }),
                      number([&] { return line.accumulatedFrequencyDifference(); }),
                      number([&] { return line.timestamp(); }),
                      number([&] { return line.holdoverCounter(); })};
    // The parameter columns come after the status columns, so a status row ends in empty cells.
    for (int i = 0; i < kParameterColumns; ++i) cells << QString();
    return row(cells);
}

QByteArray csvParameterRow(const QDateTime& utc, const ParameterLine& line) {
    QStringList cells{time(utc), QLatin1String(recorder_csv::kParametersKind)};
    for (int i = 0; i < kStatusColumns; ++i) cells << QString();
    cells << number([&] { return line.S(); }) << number([&] { return line.F(); })
          << number([&] { return line.L(); }) << number([&] { return line.H(); })
          << number([&] { return line.W(); }) << number([&] { return line.N(); });
    // Choice 0 takes the first word, any other result the second.
    const auto flag = [](const QByteArray& code, recorder_csv::Choice choice) {
        return QString::fromLatin1(ParameterLine::choice(code) == 0 ? choice.first : choice.second);
    };
    cells << flag(line.O(), recorder_csv::kOutput) << flag(line.X(), recorder_csv::kSlope)
          << flag(line.M(), recorder_csv::kMode);
    return row(cells);
}

}  // namespace orvanel::recorder
