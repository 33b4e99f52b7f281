// Framing of what the receive cycle reads, and the fields of the status and parameter report lines.
#include <QtTest>
#include <functional>

#include "device/report_lines.h"
#include "platform/errors.h"

using namespace orvanel;

// Lets a LineKind travel in a QVariant, which is how addColumn and QFETCH carry the values of a
// column.
Q_DECLARE_METATYPE(orvanel::LineKind)

namespace {
// Field layout, counted from 1:   1 3  6   11 13 15  20   25   30   35 37
const QByteArray kStatus = "L .  1A2B + C 6801 0003 7FFF 0123 05\r\n";
// Counted from 1: S, its four digits from 2, then two-digit fields at 8, 12, 16, 20, 24, 28, 32
// and 36, CR at 38 and LF at 39.
const QByteArray kParameter = "S0004  40  10  20  10  02  02  01  02\r\n";
}  // namespace

class TestReportLines : public QObject {
    Q_OBJECT
private slots:
    void fixtures();
    void classification_data();
    void classification();
    void statusFields_data();
    void statusFields();
    void parameterFields_data();
    void parameterFields();
    void badHexDigit_data();
    void badHexDigit();
    void coarseDac_data();
    void coarseDac();
};

// The other tests cut and patch these two lines at fixed offsets, so a fixture of the wrong length
// would make them fail for reasons hard to see. A status line is 36 characters plus CR LF, 38 in
// all; a parameter line has one more.
void TestReportLines::fixtures() {
    QCOMPARE(kStatus.size(), kStatusLineLength);
    QCOMPARE(kParameter.size(), kParameterLineLength);
    // The receive cycle reads only when more than 37 bytes wait: a line of 37 stays in the buffer.
    QCOMPARE(kMinBytesWaiting, 37);
    QCOMPARE(kStatusTextLength, 36);
}

// The rows pin down the rule: LF as the 38th byte makes a status line; otherwise S as the first
// byte with LF as the 39th makes a parameter line; anything else is garbage. What follows the LF
// does not matter, and neither do the contents of the fields.
void TestReportLines::classification_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<LineKind>("kind");
    const QByteArray s = kStatus;
    const QByteArray p = kParameter;
    QTest::newRow("status line") << s << LineKind::Status;
    // X stands where CR belongs: only the place of the LF counts.
    QTest::newRow("status with LF alone at 38") << s.left(36) + "X\n" << LineKind::Status;
    // The first letter alone does not make a parameter line; the LF at 38 decides.
    QTest::newRow("status starting with S") << "S" + s.mid(1) << LineKind::Status;
    QTest::newRow("status then start of next") << s + s.left(12) << LineKind::Status;
    QTest::newRow("two status lines") << s + s << LineKind::Status;
    // The NUL is built from a count and a character, because the literal "\0" would convert to an
    // empty byte array. The line must be judged by its length, not as a C string that ends at byte
    // 6.
    QTest::newRow("status with NUL inside") << s.left(5) + QByteArray(1, '\0') + s.mid(6) << LineKind::Status;
    QTest::newRow("parameter line") << p << LineKind::Parameter;
    QTest::newRow("parameter with LF alone at 39") << p.left(37) + "X\n" << LineKind::Parameter;
    QTest::newRow("parameter then status") << p + s << LineKind::Parameter;
    // Ends in CR: the cut took just the LF.
    QTest::newRow("parameter cut at 38") << p.left(38) << LineKind::Garbage;
    QTest::newRow("parameter without S") << "T" + p.mid(1) << LineKind::Garbage;
    QTest::newRow("parameter lower-case s") << "s" + p.mid(1) << LineKind::Garbage;
    // The last byte of a cut parameter line stands in front of the next status line.
    QTest::newRow("LF then status") << "\n" + s << LineKind::Garbage;
    // Nine bytes of an old line push the new one along, so its LF is the 47th byte and neither 38
    // nor 39 holds one.
    QTest::newRow("tail of a line then status") << s.mid(29) + s << LineKind::Garbage;
    QTest::newRow("status cut at 37") << s.left(37) << LineKind::Garbage;
    QTest::newRow("38 bytes without LF") << QByteArray(38, 'x') << LineKind::Garbage;
    // Long enough at 38 bytes, but the LF comes one place too early.
    QTest::newRow("LF at 37") << s.left(36) + "\n" + "x" << LineKind::Garbage;
    QTest::newRow("LF at 40 only") << QByteArray(39, 'S') + "\n" << LineKind::Garbage;
    QTest::newRow("empty") << QByteArray() << LineKind::Garbage;
    QTest::newRow("lone LF") << QByteArray("\n") << LineKind::Garbage;
    QTest::newRow("binary") << QByteArray(100, '\xff') << LineKind::Garbage;
}

void TestReportLines::classification() {
    QFETCH(QByteArray, text);
    QFETCH(LineKind, kind);
    QCOMPARE(classifyLine(text), kind);
}

void TestReportLines::statusFields_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("letters");  // FLL state, alarm, change, type
    QTest::addColumn<QList<int>>("numbers");  // DAC, frequency, counter, accumulated, timestamp, holdover
    QTest::newRow("upper case") << kStatus << QByteArray("L.+C")
                                << QList<int>{0x1A2B, 0x6801, 3, 32767, 0x123, 5};
    // The accumulated difference is a signed 16-bit number, so ffff reads as -1, while the
    // timestamp beef stays positive as 48879. Lower-case digits are accepted.
    QTest::newRow("lower case") << QByteArray("U U  3fff - F 67ff 00ab ffff beef ff\r\n")
                                << QByteArray("UU-F") << QList<int>{16383, 0x67FF, 0xAB, -1, 0xBEEF, 255};
    QTest::newRow("most negative difference") << QByteArray("H H  0000 . . 6800 0000 8000 0000 00\r\n")
                                              << QByteArray("HH..") << QList<int>{0, 26624, 0, -32768, 0, 0};
    // FFF0 is 65520, less 65536 gives -16; the same high bit in the timestamp FFFF still gives
    // 65535.
    QTest::newRow("small negative difference")
        << QByteArray("D T  2000 = F 6800 0010 FFF0 FFFF 01\r\n") << QByteArray("DT=F")
        << QList<int>{8192, 26624, 16, -16, 65535, 1};
    // Positions that are not read may hold anything; the fields still decode.
    QTest::newRow("unread positions") << QByteArray("LxBzz1A2B|+|C|6801|0003|7FFF|0123|05#\n")
                                      << QByteArray("LB+C") << QList<int>{0x1A2B, 0x6801, 3, 32767, 0x123, 5};
    // Only the first 38 characters belong to the line.
    QTest::newRow("start of next line after")
        << kStatus + "U U  0000" << QByteArray("L.+C") << QList<int>{0x1A2B, 0x6801, 3, 32767, 0x123, 5};
}

// Compares the raw text, the four letters and the six numbers separately, so a failure tells which
// group of fields is misread. text36() must give 36 characters even when the next line's start was
// passed in.
void TestReportLines::statusFields() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, letters);
    QFETCH(QList<int>, numbers);
    const StatusLine line(text);
    QCOMPARE(line.text36(), text.left(36));
    // These four characters have no NUL behind them, which is why the length is given when they
    // are turned into a byte array.
    const char read[] = {line.fllState(), line.alarmLatch(), line.frequencyChange(), line.changeType()};
    QCOMPARE(QByteArray(read, 4), letters);
    const QList<int> decoded{line.dacValue(),      line.sampledFrequency(),
                             line.sampleCounter(), line.accumulatedFrequencyDifference(),
                             line.timestamp(),     line.holdoverCounter()};
    QCOMPARE(decoded, numbers);
}

// The six hex fields are compared as numbers. The three flags are compared through choice(), which
// maps the code "01" to 0 and any other pair in the rows to 1: the default line has 02, 01, 02 and
// so gives 1, 0, 1.
void TestReportLines::parameterFields_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<int>>("numbers");  // S F L H W N
    QTest::addColumn<QList<int>>("choices");  // O X M: 0 first choice, 1 second
    QTest::newRow("defaults") << kParameter << QList<int>{4, 0x40, 0x10, 0x20, 0x10, 2}
                              << QList<int>{1, 0, 1};
    QTest::newRow("largest") << QByteArray("SFFFF  FF  FF  FF  FF  FF  02  02  01\r\n")
                             << QList<int>{65535, 255, 255, 255, 255, 255} << QList<int>{1, 1, 0};
    QTest::newRow("lower case") << QByteArray("Sabcd  ef  0a  1b  c2  d3  01  01  01\r\n")
                                << QList<int>{0xABCD, 0xEF, 0x0A, 0x1B, 0xC2, 0xD3} << QList<int>{0, 0, 0};
    // Only "01" is the first choice: "00", a blank or a single 1 select the second.
    QTest::newRow("other flag codes") << QByteArray("S0001  01  01  01  01  01  00   1  1 \r\n")
                                      << QList<int>{1, 1, 1, 1, 1, 1} << QList<int>{1, 1, 1};
    QTest::newRow("unread positions") << QByteArray("S0004xx40xx10xx20xx10xx02xx01xx01xx02x\n")
                                      << QList<int>{4, 0x40, 0x10, 0x20, 0x10, 2} << QList<int>{0, 0, 1};
}

void TestReportLines::parameterFields() {
    QFETCH(QByteArray, text);
    QFETCH(QList<int>, numbers);
    QFETCH(QList<int>, choices);
    const ParameterLine line(text);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE((QList<int>{line.S(), line.F(), line.L(), line.H(), line.W(), line.N()}), numbers);
    const QList<int> decoded{ParameterLine::choice(line.O()), ParameterLine::choice(line.X()),
                             ParameterLine::choice(line.M())};
    QCOMPARE(decoded, choices);
    // O() and M() return the two characters as they stand; offsets 27 and 35 from zero are
    // positions 28 and 36 of the line.
    QCOMPARE(line.O(), text.mid(27, 2));
    QCOMPARE(line.M(), text.mid(35, 2));
}

// Each row spoils a single field, and the message must quote that field's characters unchanged,
// with $ in front as the mark of a hex number. Blanks, signs and an 0x prefix are errors here,
// although a routine such as strtol would accept them.
void TestReportLines::badHexDigit_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("message");
    const QString m = QStringLiteral("'$%1' is not a valid integer value");
    QTest::newRow("DAC with G") << QByteArray("L .  1G2F + C 6801 0003 7FFF 0123 05\r\n") << "dac"
                                << m.arg("1G2F");
    QTest::newRow("frequency with blank")
        << QByteArray("L .  1A2B + C  801 0003 7FFF 0123 05\r\n") << "frequency" << m.arg(" 801");
    QTest::newRow("counter with sign")
        << QByteArray("L .  1A2B + C 6801 -003 7FFF 0123 05\r\n") << "counter" << m.arg("-003");
    QTest::newRow("difference with g")
        << QByteArray("L .  1A2B + C 6801 0003 7FgF 0123 05\r\n") << "difference" << m.arg("7FgF");
    QTest::newRow("timestamp with x")
        << QByteArray("L .  1A2B + C 6801 0003 7FFF 0x23 05\r\n") << "timestamp" << m.arg("0x23");
    QTest::newRow("holdover with dot")
        << QByteArray("L .  1A2B + C 6801 0003 7FFF 0123 .5\r\n") << "holdover" << m.arg(".5");
    QTest::newRow("S with G") << QByteArray("S00G1  40  10  20  10  02  01  01  02\r\n") << "S"
                              << m.arg("00G1");
    // The quoted field keeps its trailing blank: both characters are taken, not just the digit.
    QTest::newRow("F with blank") << QByteArray("S0004  4   10  20  10  02  01  01  02\r\n") << "F"
                                  << m.arg("4 ");
    QTest::newRow("N with Z") << QByteArray("S0004  40  10  20  10  Z2  01  01  02\r\n") << "N"
                              << m.arg("Z2");
}

void TestReportLines::badHexDigit() {
    QFETCH(QByteArray, text);
    QFETCH(QString, field);
    QFETCH(QString, message);
    // One text is given to both classes, though it fits only one of them. This relies on the
    // constructors not decoding anything: they run outside the try block, and a bad digit may be
    // reported only when a field is read.
    const StatusLine s(text);
    const ParameterLine p(text);
    // The fields are held as functions, so that the conversion happens inside the try block and
    // only for the field of the row.
    const QMap<QString, std::function<int()>> read{
        {"dac", [&] { return s.dacValue(); }},
        {"frequency", [&] { return s.sampledFrequency(); }},
        {"counter", [&] { return s.sampleCounter(); }},
        {"difference", [&] { return s.accumulatedFrequencyDifference(); }},
        {"timestamp", [&] { return s.timestamp(); }},
        {"holdover", [&] { return s.holdoverCounter(); }},
        {"S", [&] { return p.S(); }},
        {"F", [&] { return p.F(); }},
        {"N", [&] { return p.N(); }},
    };
    // Indexing this constant map with an unknown name would give an empty function, and calling
    // that throws something other than a conversion error. A misspelt row is caught here instead.
    QVERIFY(read.contains(field));
    try {
        read[field]();
        QFAIL("no conversion error");
    } catch (const ConvertError& e) {
        QCOMPARE(e.message(), message);
    }
}

// The coarse value is the DAC value divided by 16, fraction dropped: 15 gives 0, 16 gives 1, and
// 8191 gives 511 (511.9 before the cut). The full 14-bit range of 0 to 16383 thus maps to 0 to
// 1023.
void TestReportLines::coarseDac_data() {
    QTest::addColumn<int>("dac");
    QTest::addColumn<int>("coarse");
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("15") << 15 << 0;
    QTest::newRow("16") << 16 << 1;
    QTest::newRow("8191") << 8191 << 511;
    QTest::newRow("16368") << 16368 << 1023;
    QTest::newRow("16383") << 16383 << 1023;
}

void TestReportLines::coarseDac() {
    QFETCH(int, dac);
    QFETCH(int, coarse);
    QCOMPARE(StatusLine::coarseDac(dac), coarse);
}

// Runs with a core application only, so the test needs no display.
QTEST_GUILESS_MAIN(TestReportLines)
#include "test_report_lines.moc"
