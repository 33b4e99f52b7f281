#pragma once
// A recorder's CSV read back (orvanel-recorder --csv): its header, then one row per status line
// and per parameter report, each with its UTC time of arrival and every field decoded. The reader
// takes the bytes as they come, in pieces cut anywhere: a row is taken once its LF is there, so
// that a torn last row waits for its end. Each row gives the device's line again, as the device
// sent it, so that what reads the device's lines (the trends, the event log) reads the CSV too.
// A row that is none of the recorder's (a field it never writes, a status row with a field that
// did not decode) is counted and passed over; a file whose first line is neither the header nor
// a row (a file emptied in place goes on without its header) is none of the recorder's and stops
// the reading. A header further on (written again after such a rotation) is passed over.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "device/text_lines.h"
#include "readings/trend_store.h"

namespace orvanel {

struct RecorderRow {
    enum class Kind { Status, Parameters };
    Kind kind = Kind::Status;
    qint64 timeMs = 0;   // UTC milliseconds since the epoch
    QByteArray line;     // the device's line, CR LF included (38 bytes, or 39 for a report)
    TrendFields fields;  // of a status row
};

class RecorderCsvReader {
public:
    // Longer rows are none of the recorder's.
    static constexpr int kLongestRow = 512;
    using Take = std::function<void(const RecorderRow& row)>;

    // The next bytes of the file; each complete row goes to take.
    void feed(const QByteArray& bytes, const Take& take);
    // A new file begins (rotation): its first line is the header again; a row left torn in the
    // last file is dropped (and counted).
    void restart();

    qint64 rows() const { return m_rows; }  // taken
    qint64 badRows() const { return m_badRows; }
    qint64 firstBadRow() const { return m_firstBadRow; }  // its line in its file, 0: none
    // The file is none of the recorder's: what was wrong, and nothing more is taken from it.
    const QString& refusal() const { return m_refusal; }

    // One row's cells to a row, or nothing (a parameter row, too, gives its line).
    static std::optional<RecorderRow> parse(const QByteArray& row);

private:
    struct Rows;
    void line(const QByteArray& text, const Take& take);

    // The rows under way; one longer than kLongestRow is passed over to its LF.
    TextLines<RecordText> m_text{kLongestRow};
    qint64 m_lineNumber = 0;  // in the file under way
    qint64 m_rows = 0, m_badRows = 0, m_firstBadRow = 0;
    QString m_refusal;
};

}  // namespace orvanel
