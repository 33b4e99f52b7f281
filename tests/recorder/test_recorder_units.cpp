// The recorder's own logic: framing the byte stream into lines, its command line, the CSV rows.
#include <QtTest>

#include "device/report_lines.h"
#include "platform/utc_time.h"
#include "recorder/csv_rows.h"
#include "recorder/line_framer.h"
#include "recorder/metrics.h"
#include "recorder/options.h"

using namespace orvanel;
using namespace orvanel::recorder;

namespace {
// 36 characters and the line end make 38 bytes, the length by which the tests know a whole status
// line. The first hex field starts at offset 5, which the row with bad digits relies on.
const QByteArray kStatus = "L .  1F40 . . 6800 0010 FFFE 0123 00\r\n";
// S, four digits and eight groups of two spaces and two digits make 37 characters, 39 bytes with
// the line end.
const QByteArray kReport = "S0010  0A  14  1E  05  03  01  02  01\r\n";

// Kinds of the lines, as "SPG" letters, after feeding the pieces one by one.
QByteArray kinds(const QList<QByteArray>& pieces, LineFramer& framer) {
    QByteArray out;
    // The framer belongs to the caller and keeps its unfinished bytes between calls, so a test can
    // go on feeding the same one. Whatever is neither Status nor Parameter counts as G.
    for (const QByteArray& piece : pieces)
        for (const LineFramer::Line& line : framer.feed(piece))
            out += line.kind == LineKind::Status ? 'S' : line.kind == LineKind::Parameter ? 'P' : 'G';
    return out;
}
}  // namespace

// QtTest runs each private slot as a test, and one named with _data fills the rows for the slot of
// the same name. The column names there must match those in QFETCH.
class TestRecorderUnits : public QObject {
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
    void floodKeepsOneLineAtMost();
    void options_data();
    void options();
    void helpSaysWhatThisBuildDoes_data();
    void helpSaysWhatThisBuildDoes();
    void csvRows();
};

void TestRecorderUnits::framing_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("status line") << QList<QByteArray>{kStatus} << QByteArray("S");
    QTest::newRow("parameter report") << QList<QByteArray>{kReport} << QByteArray("P");
    QTest::newRow("several in one read")
        << QList<QByteArray>{kStatus + kReport + kStatus} << QByteArray("SPS");
    // 5, 30 and 3 bytes make up the status line. The third read also brings the report's first
    // byte, so one read holds the end of a line and the start of the next.
    QTest::newRow("split across reads")
        << QList<QByteArray>{kStatus.left(5), kStatus.mid(5, 30), kStatus.mid(35) + kReport.left(1),
                             kReport.mid(1)}
        << QByteArray("SP");
    QTest::newRow("a line the receive cycle would lose behind another")
        << QList<QByteArray>{kStatus + kStatus.left(20), kStatus.mid(20)} << QByteArray("SS");
    QTest::newRow("short garbage, then in step")
        << QList<QByteArray>{"garbage\r\n" + kStatus} << QByteArray("GS");
    QTest::newRow("lone line feed") << QList<QByteArray>{"\n"} << QByteArray("G");
    // One byte short of a status line, though it ends in a proper line feed: the length decides.
    QTest::newRow("37 bytes") << QList<QByteArray>{kStatus.mid(1)} << QByteArray("G");
    // As long as a parameter report, so here it is the first letter that decides.
    QTest::newRow("39 bytes not starting with S")
        << QList<QByteArray>{"X" + kReport.mid(1)} << QByteArray("G");
    // Framing does not look at the digits. A field that does not decode is left to the CSV row,
    // which leaves it empty.
    QTest::newRow("bad digits still frame a status line")
        << QList<QByteArray>{QByteArray(kStatus).replace(5, 4, "1G4Z")} << QByteArray("S");
    // The second piece is 10 + 28 = 38 bytes, as long as a status line. A framer that merely
    // emptied its buffer on overflow could take this tail for one, but it belongs to the overlong
    // run, which gives a single G.
    QTest::newRow("overlong run dropped to its line feed")
        << QList<QByteArray>{QByteArray(50, 'x'), QByteArray(10, 'y') + kStatus.mid(10), kStatus}
        << QByteArray("GS");
    // 37 of 38 bytes, with only the line feed missing: nothing comes out, not even garbage.
    QTest::newRow("partial line waits") << QList<QByteArray>{kStatus.left(37)} << QByteArray("");
}

void TestRecorderUnits::framing() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, expected);
    LineFramer framer;
    QCOMPARE(kinds(pieces, framer), expected);
    // Every status line comes out whole, as the device sent it.
    LineFramer again;
    for (const QByteArray& piece : pieces)
        for (const LineFramer::Line& line : again.feed(piece))
            if (line.kind == LineKind::Status) QCOMPARE(line.text.size(), 38);
}

// Feeds about 4 MB without a line feed. Both the bytes held and the text handed out must stay
// within kMaxPending, and the run is reported once, not once for each read.
void TestRecorderUnits::floodKeepsOneLineAtMost() {
    LineFramer framer;
    int garbage = 0;
    for (int i = 0; i < 1000; ++i) {
        for (const LineFramer::Line& line : framer.feed(QByteArray(4096, 'A'))) {
            QVERIFY(line.kind == LineKind::Garbage);
            QVERIFY(line.text.size() <= LineFramer::kMaxPending);
            ++garbage;
        }
        QVERIFY(framer.pending() <= LineFramer::kMaxPending);
    }
    QCOMPARE(garbage, 1);  // one overlong run
    // The framer is still inside the overlong run. "AAAA\n" only ends that run, which was already
    // counted, so no second G comes before the S.
    QCOMPARE(kinds({"AAAA\n" + kStatus}, framer), QByteArray("S"));
    // A port closed in the middle of a line: the next open starts afresh.
    framer.feed(kStatus.left(30));
    // Without the reset the 30 bytes would run on into the next 38, and that line would not come
    // out as a status line.
    framer.reset();
    QCOMPARE(kinds({kStatus}, framer), QByteArray("S"));
}

void TestRecorderUnits::options_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");  // empty: accepted
    QTest::addColumn<QString>("metrics");
    QTest::addColumn<QString>("name");
    // Without --name, the name is the port as given. An empty metrics address means that none was
    // asked for.
    QTest::newRow("port only") << QStringList{"--port", "COM3"} << ""
                               << ""
                               << "COM3";
    QTest::newRow("device path, name") << QStringList{"--port=/dev/ttyUSB0", "--name", "lab-a"} << ""
                                       << ""
                                       << "lab-a";
    QTest::newRow("bare metrics port is loopback") << QStringList{"--port", "COM1", "--metrics", "9876"} << ""
                                                   << "127.0.0.1:9876"
                                                   << "COM1";
    QTest::newRow("metrics address") << QStringList{"--port", "COM1", "--metrics", "0.0.0.0:9100"} << ""
                                     << "0.0.0.0:9100"
                                     << "COM1";
    QTest::newRow("metrics localhost") << QStringList{"--port", "COM1", "--metrics", "localhost:1"} << ""
                                       << "127.0.0.1:1"
                                       << "COM1";
    // The brackets keep the colons of the address apart from the one before the port.
    QTest::newRow("metrics IPv6") << QStringList{"--port", "COM1", "--metrics", "[::1]:9876"} << ""
                                  << "[::1]:9876"
                                  << "COM1";
    // In this and the other refused rows the last two columns are not compared, as options()
    // returns before them.
    QTest::newRow("no port") << QStringList{"--log", "x"} << "--port is required"
                             << ""
                             << "";
    QTest::newRow("unknown option") << QStringList{"--port", "COM1", "--baud", "9600"}
                                    << "unknown option '--baud'"
                                    << ""
                                    << "";
    QTest::newRow("missing value") << QStringList{"--port"} << "--port needs a value"
                                   << ""
                                   << "";
    QTest::newRow("bad COM name") << QStringList{"--port", "COM0"}
                                  << "--port needs COM1 to COM999 or a device path, not 'COM0'"
                                  << ""
                                  << "";
    QTest::newRow("host name")
        << QStringList{"--port", "COM1", "--metrics", "example.org:80"}
        << "--metrics needs ADDR:PORT with a numeric address, or PORT, not 'example.org:80'"
        << ""
        << "";
    // One more than 65535, the highest port number.
    QTest::newRow("port out of range") << QStringList{"--port", "COM1", "--metrics", "127.0.0.1:65536"}
                                       << "--metrics needs ADDR:PORT with a numeric address, or PORT, not "
                                          "'127.0.0.1:65536'"
                                       << ""
                                       << "";
    QTest::newRow("bad address")
        << QStringList{"--port", "COM1", "--metrics", "300.0.0.1:80"}
        << "--metrics needs ADDR:PORT with a numeric address, or PORT, not '300.0.0.1:80'"
        << ""
        << "";
    QTest::newRow("retry zero") << QStringList{"--port", "COM1", "--retry-seconds", "0"}
                                << "--retry-seconds needs seconds from 1 to 3600, not '0'"
                                << ""
                                << "";
}

void TestRecorderUnits::options() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(QString, metrics);
    QFETCH(QString, name);
    QString why;
    const auto o = parseOptions(args, why);
    // This also checks that accepted arguments leave the error text empty.
    QCOMPARE(why, error);
    QCOMPARE(o.has_value(), error.isEmpty());
    if (!o) return;
    QCOMPARE(o->metricsAddress, metrics);
    QCOMPARE(o->name, name);
}

// The second row's count B40A is 46090. 80,000,000 modulo 65536 is 46080, so the count is 10
// pulses over, and 10 / 80,000,000 gives 1.25e-07. In the third row an unknown code is written as
// its character number in hex, such as 0x22 for a quote, so no quote gets into the CSV, and 1G40
// leaves its field empty.
void TestRecorderUnits::csvRows() {
    const QDateTime at = utcDateTime(QDate(2026, 12, 21), QTime(1, 2, 3, 45));
    // FFFE is read as signed, -2, while the field after it is unsigned, as FFFF gives 65535 in the
    // next row. The nine empty fields at the end are the parameter columns.
    QCOMPARE(
        csvStatusRow(at, StatusLine(kStatus)),
        QByteArray(
            "2026-12-21T01:02:03.045Z,status,Locked,None,8000,None,None,26624,0,16,-2,291,0,,,,,,,,,\n"));
    // A 5 MHz oscillator's count, a coarse step down, holdover: its offset is against 80,000,000 pulses.
    QCOMPARE(
        csvStatusRow(at, StatusLine("H H  0000 - C B40A 0001 7FFF FFFF FF\r\n")),
        QByteArray("2026-12-21T01:02:03.045Z,status,Holdover,Holdover,0,Decr,Coarse,46090,1.25e-07,1,32767,"
                   "65535,255,,,,,,,,,\n"));
    // Codes the device does not send, and digits that do not decode: the row stays a row.
    QCOMPARE(
        csvStatusRow(at, StatusLine("=,\"  1G40 @ ; 6800 0010 FFFE 0123 00\r\n")),
        QByteArray("2026-12-21T01:02:03.045Z,status,0x3d,0x22,,0x40,0x3b,26624,0,16,-2,291,0,,,,,,,,,\n"));
    // The eleven status columns stay empty, so both kinds of row have 22 fields under one header.
    QCOMPARE(csvParameterRow(at, ParameterLine(kReport)),
             QByteArray(
                 "2026-12-21T01:02:03.045Z,parameters,,,,,,,,,,,,16,10,20,30,5,3,Always,Negative,Voting\n"));
    // Counting commas counts columns here, since no field of this row holds a comma of its own.
    QCOMPARE(csvHeader().count(','), csvStatusRow(at, StatusLine(kStatus)).count(','));
}

void TestRecorderUnits::helpSaysWhatThisBuildDoes_data() {
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<bool>("said");
#ifdef Q_OS_WIN
    constexpr bool posix = false;
#else
    constexpr bool posix = true;
#endif
    const bool metrics = Metrics::available();
    QTest::newRow("the ports folder") << "ports folder" << posix;
    QTest::newRow("a device path") << "/dev/ttyUSB0" << posix;
    QTest::newRow("SIGHUP") << "SIGHUP" << posix;
    QTest::newRow("SIGUSR1") << "SIGUSR1" << posix;
    // The reverse of the rows above: the phrase must be missing from the help wherever the signals
    // are named.
    QTest::newRow("ended by Ctrl+C") << "Ctrl+C" << !posix;
    QTest::newRow("--metrics") << "--metrics" << metrics;
    QTest::newRow("--name") << "--name" << metrics;
    QTest::newRow("the metrics address") << "metrics address" << metrics;
    QTest::newRow("--port") << "--port" << true;
    QTest::newRow("--retry-seconds") << "--retry-seconds" << true;
}

// The help of each build tells what that build does, and nothing it does not.
void TestRecorderUnits::helpSaysWhatThisBuildDoes() {
    QFETCH(QString, phrase);
    QFETCH(bool, said);
    // Compared with said rather than just verified, so a phrase that does not belong to this build
    // fails the test too.
    QCOMPARE(usage().contains(phrase), said);
}

QTEST_GUILESS_MAIN(TestRecorderUnits)
#include "test_recorder_units.moc"
