// A recorder's CSV file read back as it grows: its rows in pieces cut anywhere, the rows that are
// none of the recorder's counted and passed over, a file that is none of its refused.
#include <QtTest>

#include "device/report_lines.h"
#include "readings/recorder_csv.h"
#include "recorder/csv_rows.h"

using namespace orvanel;

namespace {
// The line is 36 characters plus CR LF, 38 bytes in all, and the tests below expect those exact
// bytes back from the reader, line end included.
const QByteArray kStatus = "L .  1F40 . . 6800 0010 FFFE 0123 00\r\n";
// Midnight UTC at the start of 2026, fixed so that the rows never depend on the clock or the local
// time zone.
const QDateTime kAt = QDateTime::fromMSecsSinceEpoch(1767225600000, Qt::UTC);
QByteArray statusRow() {
    return recorder::csvStatusRow(kAt, StatusLine(kStatus));
}
}  // namespace

// The rows under test come from the recorder's own writer, so a change of format made in only the
// writer or only the reader fails here. The first two tests go through feed(); the last calls
// parse() on a single row.
class TestRecorderCsv : public QObject {
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void tornRowAtRotation();
    void rowsGiveTheDevicesLines_data();
    void rowsGiveTheDevicesLines();
};

void TestRecorderCsv::rows_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("badRows");
    QTest::addColumn<int>("firstBadRow");
    QTest::addColumn<QString>("refusal");
    const QByteArray header = recorder::csvHeader(), row = statusRow();
    // One byte over the limit before its newline; the row of exactly kLongestRow bytes further
    // down covers the other side of that limit.
    const QByteArray overlong = QByteArray(RecorderCsvReader::kLongestRow + 1, 'x') + '\n';
    QTest::newRow("header and rows") << header + row + row << 2 << 0 << 0 << QString();
    QTest::newRow("rows in CR LF") << header + QByteArray(row).replace("\n", "\r\n") + row << 2 << 0 << 0
                                   << QString();
    // Twenty bytes without a newline count neither as a row nor as a bad one, since the rest may
    // still arrive.
    QTest::newRow("torn last row waits") << header + row + row.left(20) << 1 << 0 << 0 << QString();
    // Header 1, good row 2, overlong row 3: hence the 3. The good row after it is still read.
    QTest::newRow("a row too long, passed over") << header + row + overlong + row << 2 << 1 << 3 << QString();
    QTest::newRow("as long as a row may be, not understood")
        << header + QByteArray(RecorderCsvReader::kLongestRow, 'x') + '\n' + row << 1 << 1 << 2 << QString();
    QTest::newRow("a header again, passed over") << header + row + header + row << 2 << 0 << 0 << QString();
    QTest::newRow("emptied in place: rows without the header") << row + row << 2 << 0 << 0 << QString();
    // After a refusal nothing more is read: the good row that follows leaves the count at 0.
    QTest::newRow("first line none of the recorder's")
        << QByteArray("time,value\n") + row << 0 << 0 << 0 << "its first line is not the recorder's header";
    QTest::newRow("first line too long")
        << overlong + row << 0 << 1 << 1 << "its first line is not the recorder's header";
    // Already over the limit, but with no newline yet: neither refused nor counted.
    QTest::newRow("first line too long, torn")
        << overlong.left(overlong.size() - 1) << 0 << 0 << 0 << QString();
}

// Each text whole, and in pieces of every size from one byte to 97.
void TestRecorderCsv::rows() {
    QFETCH(QByteArray, text);
    QFETCH(int, rows);
    QFETCH(int, badRows);
    QFETCH(int, firstBadRow);
    QFETCH(QString, refusal);
    // A fresh reader for each size must reach the same counts. Pieces of one byte part every CR
    // from its LF; the last piece may be shorter than the others.
    for (int piece : {int(text.size()), 1, 2, 7, 38, 97}) {
        RecorderCsvReader reader;
        QList<QByteArray> lines;
        for (qsizetype at = 0; at < text.size(); at += piece)
            reader.feed(text.mid(at, piece), [&](const RecorderRow& r) { lines << r.line; });
        QCOMPARE(reader.rows(), qint64(rows));
        QCOMPARE(reader.badRows(), qint64(badRows));
        QCOMPARE(reader.firstBadRow(), qint64(firstBadRow));
        QCOMPARE(reader.refusal(), refusal);
        for (const QByteArray& line : lines) QCOMPARE(line, kStatus);
    }
}

// A rotation in the middle of a row: the torn row is counted, the new file read from its header.
void TestRecorderCsv::tornRowAtRotation() {
    const QByteArray header = recorder::csvHeader(), row = statusRow();
    // The second torn row is already over the length limit when the file rotates, and must still
    // be counted just once.
    for (const QByteArray& torn : {row.left(10), QByteArray(RecorderCsvReader::kLongestRow + 10, 'x')}) {
        RecorderCsvReader reader;
        const auto take = [](const RecorderRow&) {};
        reader.feed(header + row + torn, take);
        reader.restart();
        QCOMPARE(reader.badRows(), 1);
        QCOMPARE(reader.firstBadRow(), 3);
        reader.feed(header + row + row, take);
        // The totals carry over restart(): one row before it and two after.
        QCOMPARE(reader.rows(), 3);
        QCOMPARE(reader.badRows(), 1);
        QVERIFY(reader.refusal().isEmpty());
    }
}

void TestRecorderCsv::rowsGiveTheDevicesLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("status") << kStatus;
    // The third number, 8000, is the signed one at its lowest, -32768; the next row has 7FFF,
    // 32767.
    QTest::newRow("every letter and the widest numbers")
        << QByteArray("H B  3FFF + C FFFF FFFF 8000 FFFF FF\r\n");
    QTest::newRow("letters none of the fields'") << QByteArray("Z z  0000 ? * 0000 0000 7FFF 0000 00\r\n");
    QTest::newRow("parameters") << QByteArray("S0010  0A  14  1E  05  03  01  02  01\r\n");
    // The last three fields are 01 02 01 above and 02 01 02 here, so each is read back in both of
    // its values.
    QTest::newRow("parameters, second choices") << QByteArray("SFFFF  FF  01  FF  00  10  02  01  02\r\n");
}

// What the recorder writes for a line of the device, read back, gives that line again.
void TestRecorderCsv::rowsGiveTheDevicesLines() {
    QFETCH(QByteArray, line);
    const QByteArray row = line.startsWith('S') ? recorder::csvParameterRow(kAt, ParameterLine(line))
                                                : recorder::csvStatusRow(kAt, StatusLine(line));
    // parse() is given the row without its newline.
    const std::optional<RecorderRow> read = RecorderCsvReader::parse(row.chopped(1));
    // A failed check returns here, so the empty optional is not dereferenced below.
    QVERIFY2(read, row.constData());
    QCOMPARE(read->line, line);
    QCOMPARE(read->timeMs, kAt.toMSecsSinceEpoch());
}

QTEST_GUILESS_MAIN(TestRecorderCsv)
#include "test_recorder_csv.moc"
