#include "readings/recorder_csv.h"

#include <QList>

#include "device/device_format.h"
#include "device/recorder_csv_format.h"
#include "platform/hex_digits.h"
#include "platform/utc_time.h"

namespace orvanel {

namespace {
using namespace recorder_csv;

// A code's word (the recorder writes the letters' words), or "0x41" for a code the device does
// not document; 0 when it is neither.
template <std::size_t n>
char codeOf(const QByteArray& cell, const std::array<device_format::Letter, n>& letters) {
    for (const device_format::Letter& letter : letters)
        if (cell == letter.word) return letter.code;
    constexpr int kLead = sizeof kUnknownLetterLead - 1;
    if (cell.size() == kLead + 2 && cell.startsWith(kUnknownLetterLead)) {
        const int code = hex::read(cell.constData() + kLead, 2);
        if (code > 0) return static_cast<char>(code);
    }
    return 0;
}

// A decimal number within [low, high], or nothing.
std::optional<int> number(const QByteArray& cell, int low, int high) {
    if (cell.isEmpty() || cell.size() > 7) return std::nullopt;
    bool ok = false;
    const int value = cell.toInt(&ok, 10);
    if (!ok || value < low || value > high) return std::nullopt;
    return value;
}

// A choice of the parameter report: true for the first word, false for the second.
std::optional<bool> choice(const QByteArray& cell, Choice words) {
    if (cell == words.first) return true;
    if (cell == words.second) return false;
    return std::nullopt;
}
}  // namespace

std::optional<RecorderRow> RecorderCsvReader::parse(const QByteArray& text) {
    const QList<QByteArray> cells = text.split(',');
    if (cells.size() != kColumns) return std::nullopt;
    RecorderRow row;
    const std::optional<qint64> time = parseUtcMs(cells[Time]);
    if (!time) return std::nullopt;
    row.timeMs = *time;
    if (cells[Kind] == kStatusKind) {
        using namespace device_format;
        const char fll = codeOf(cells[Fll], kFllStates), alarm = codeOf(cells[Alarm], kAlarmLatches),
                   change = codeOf(cells[Change], kFrequencyChanges),
                   type = codeOf(cells[Type], kChangeTypes);
        const auto dac = number(cells[Dac], 0, 0xFFFF), sampled = number(cells[Sampled], 0, 0xFFFF),
                   counter = number(cells[Counter], 0, 0xFFFF),
                   accumulated = number(cells[Accumulated], -0x8000, 0x7FFF),
                   timestamp = number(cells[Timestamp], 0, 0xFFFF),
                   holdover = number(cells[Holdover], 0, 0xFF);
        if (!fll || !alarm || !change || !type || !dac || !sampled || !counter || !accumulated ||
            !timestamp || !holdover)
            return std::nullopt;
        for (int c = S; c <= M; ++c)
            if (!cells[c].isEmpty()) return std::nullopt;
        const device_format::StatusText line =
            device_format::statusText({fll, alarm, *dac, change, type, *sampled, *counter,
                                       *accumulated & 0xFFFF, *timestamp, *holdover});
        row.line = QByteArray(line.text, device_format::kStatusLineLength);
        row.kind = RecorderRow::Kind::Status;
        row.fields = {fll, *dac, *sampled, *timestamp, *holdover};
    } else if (cells[Kind] == kParametersKind) {
        for (int c = Fll; c <= Holdover; ++c)
            if (!cells[c].isEmpty()) return std::nullopt;
        const auto s = number(cells[S], 0, 0xFFFF), f = number(cells[F], 0, 0xFF),
                   l = number(cells[L], 0, 0xFF), h = number(cells[H], 0, 0xFF),
                   w = number(cells[W], 0, 0xFF), n = number(cells[N], 0, 0xFF);
        const auto o = choice(cells[O], kOutput), x = choice(cells[X], kSlope), m = choice(cells[M], kMode);
        if (!s || !f || !l || !h || !w || !n || !o || !x || !m) return std::nullopt;
        const device_format::ParameterText line =
            device_format::parameterText({*s, *f, *l, *h, *w, *n, *o, *x, *m});
        row.line = QByteArray(line.text, device_format::kParameterLineLength);
        row.kind = RecorderRow::Kind::Parameters;
    } else {
        return std::nullopt;
    }
    return row;
}

void RecorderCsvReader::restart() {
    if (!m_text.atLineStart()) {
        ++m_badRows;
        if (m_firstBadRow == 0) m_firstBadRow = m_lineNumber + 1;
    }
    m_text = TextLines<RecordText>(kLongestRow);
    m_lineNumber = 0;
    m_refusal.clear();
}

// The rows of the file as the text splits them; a refusal ends the reading at once.
struct RecorderCsvReader::Rows {
    RecorderCsvReader& reader;
    const Take& take;
    struct Refused {};
    void line(const char* text, std::size_t size, std::int64_t number) {
        reader.m_lineNumber = number;
        QByteArray row(text, static_cast<qsizetype>(size));
        if (row.endsWith('\r')) row.chop(1);
        reader.line(row, take);
        if (!reader.m_refusal.isEmpty()) throw Refused{};
    }
    void tooLong(const char*, std::size_t, std::int64_t) {}
    // Longer than any of the recorder's rows: passed over once it ends.
    void longLineEnded(std::int64_t number) {
        reader.m_lineNumber = number;
        ++reader.m_badRows;
        if (reader.m_firstBadRow == 0) reader.m_firstBadRow = number;
        if (number == 1) {
            reader.m_refusal = QStringLiteral("its first line is not the recorder's header");
            throw Refused{};
        }
    }
};

void RecorderCsvReader::feed(const QByteArray& bytes, const Take& take) {
    if (!m_refusal.isEmpty()) return;
    Rows rows{*this, take};
    try {
        m_text.feed(bytes.constData(), static_cast<std::size_t>(bytes.size()), rows);
    } catch (const Rows::Refused&) {
    }
}

void RecorderCsvReader::line(const QByteArray& text, const Take& take) {
    // The header, where a file starts; again after a rotation that emptied the file in place and
    // a reopen that wrote it anew.
    if (text == kHeader) return;
    const std::optional<RecorderRow> row = parse(text);
    // A file emptied in place goes on without its header: its first line is a row.
    if (m_lineNumber == 1 && !row) {
        m_refusal = QStringLiteral("its first line is not the recorder's header");
        return;
    }
    if (row) {
        ++m_rows;
        take(*row);
        return;
    }
    ++m_badRows;
    if (m_firstBadRow == 0) m_firstBadRow = m_lineNumber;
}

}  // namespace orvanel
