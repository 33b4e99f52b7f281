// The orvanel-stability program itself, run as a user runs it, on logs and data files.
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <random>

#include "sim_log.h"
#include "stability_command.h"

using namespace orvanel::test;

namespace {

using Run = CommandRun;
// The limit is handed on unchanged. Of the tests here, only hostileInputStaysBounded passes one;
// the others leave it at 0.
Run run(const QStringList& args, rlim_t memoryLimit = 0) {
    return runStability(args, memoryLimit);
}

// CSV rows by "statistic,af".
QMap<QString, QStringList> rows(const QByteArray& csv) {
    // Keyed by the first two columns, so a key given twice would keep its last row, and the size
    // counts distinct pairs. The map sorts its keys: a check on the order of the output has to
    // read the lines themselves. The dynamic CSV puts the window start first and does not fit this
    // key.
    QMap<QString, QStringList> byKey;
    const auto lines = csv.split('\n');
    // Starts at 1 to pass over the header; the newline that ends the output leaves an empty last
    // element, skipped below.
    for (int i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) continue;
        const QStringList f = QString::fromLatin1(lines[i]).split(QLatin1Char(','));
        byKey.insert(f[0] + QLatin1Char(',') + f[1], f);
    }
    return byKey;
}

// The comment line and the blank line are part of the test: the program must read nine values and
// no gap from this. The deviations expected further down were worked out for these nine numbers.
const char kNine[] = "# NBS nine-point set\n892\n809\n823\n798\n\n671\n644\n883\n903\n677\n";

// A status line of 38 characters with its CR LF: the sampled frequency in four hex digits at
// column 14, the timestamp in four at column 29. The mask wraps the timestamp as a 16-bit counter
// does: 70213 becomes 4677, written 1245.
QByteArray statusLine(int timestamp, int sampled = 0x6801) {
    return QStringLiteral("L .  2000 . . %1 0001 0001 %2 00\r\n")
        .arg(sampled, 4, 16, QLatin1Char('0'))
        .arg(timestamp & 0xFFFF, 4, 16, QLatin1Char('0'))
        .toUpper()
        .toLatin1();
}

// 1024 * 2^20 is 2^30 bytes, exactly the size of the sparse file in hostileInputStaysBounded, so a
// program that held that whole line in memory could not stay under it.
constexpr rlim_t kMemoryLimit = 1024ull << 20;

}  // namespace

// Each slot writes its input into the shared directory, runs the program as a separate command and
// judges the exit code and the two output streams. A slot with a _data partner runs once per row
// of it. Files written earlier in a slot are used again by name, so a name must not be reused
// there for other content.
class TestStabilityCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void csvOfAFrequencyFile();
    void sameDataInEveryForm();
    void logWithAdjustmentsAndHoldover();
    void badInputAndUsage_data();
    void badInputAndUsage();
    void logsAsUsersHaveThem();
    void hostileInputStaysBounded_data();
    void hostileInputStaysBounded();
    void timeStampedData();
    void holdoverMakesNoBump();
    void newStatisticsDriftAndDynamic();

private:
    // Writes the bytes under that name in the shared directory and returns the full path. It ends
    // the program on failure because QVERIFY does a plain return, which a function with a result
    // cannot use.
    QString file(const char* name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        if (!writeBytes(path, bytes)) qFatal("cannot write %s", name);
        return path;
    }
    // One directory for the whole class, removed with its contents when the test object is
    // destroyed, the 1 GB sparse file included.
    QTemporaryDir m_dir;
};

// Qt Test runs this first and skips the other slots if it fails, so a wrong ORVANEL_STABILITY
// shows as one clear failure here instead of one in each test.
void TestStabilityCli::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(qgetenv("ORVANEL_STABILITY"))));
}

void TestStabilityCli::csvOfAFrequencyFile() {
    const Run r = run({QStringLiteral("--csv"), file("nine.txt", kNine)});
    QCOMPARE(r.code, 0);
    QVERIFY(r.err.isEmpty());
    QVERIFY(r.out.startsWith("statistic,af,tau,n,alpha,sigma_min,sigma,sigma_max\n"));
    const auto byKey = rows(r.out);
    // Octave factors up to each statistic's largest: 1, 2, 4 for the Allan and total deviations.
    QCOMPARE(byKey.size(), 3 + 3 + 2 + 2 + 2 + 2 + 3);
    const QStringList oadev = byKey.value(QStringLiteral("oadev,2"));
    // The number of fields is checked before any is indexed below.
    QCOMPARE(oadev.size(), 8);
    QCOMPARE(oadev[2], QStringLiteral("2"));
    // Nine frequencies make ten phase points, and the overlapping deviation at factor 2 has 10 - 2
    // * 2 = 6 terms.
    QCOMPARE(oadev[3], QStringLiteral("6"));
    QVERIFY(std::fabs(oadev[6].toDouble() / 85.95287 - 1) < 1e-6);
    QVERIFY(oadev[5].toDouble() < oadev[6].toDouble() && oadev[6].toDouble() < oadev[7].toDouble());
    // 85.9529 has seven characters: six digits and the point.
    QVERIFY(oadev[6].size() >= 7);  // at least 6 significant digits
    QVERIFY(std::fabs(byKey.value(QStringLiteral("totdev,2"))[6].toDouble() / 93.90379 - 1) < 1e-6);

    // A list of factors and a choice of statistics; a factor beyond the largest gives no row.
    const Run some =
        run({QStringLiteral("--csv"), QStringLiteral("--stats"), QStringLiteral("hdev,adev"),
             QStringLiteral("--taus"), QStringLiteral("3,1,40"), m_dir.filePath(QStringLiteral("nine.txt"))});
    QCOMPARE(some.code, 0);
    // A list keeps the order of the output, which rows() would sort away. The statistics come as
    // asked, hdev before adev, while the factors asked as 3,1,40 come out ascending and 40 is left
    // out.
    QStringList keys;
    for (const QByteArray& line : some.out.split('\n').mid(1))
        if (!line.isEmpty()) keys << QString::fromLatin1(line).section(QLatin1Char(','), 0, 1);
    QCOMPARE(keys, (QStringList{"hdev,1", "hdev,3", "adev,1", "adev,3"}));

    // Without --csv: a table per statistic, in the order asked for.
    const Run table =
        run({QStringLiteral("--stats"), QStringLiteral("mdev"), m_dir.filePath(QStringLiteral("nine.txt"))});
    QCOMPARE(table.code, 0);
    QVERIFY(table.out.contains("frequency, tau0 1 s, 9 values, 0 gaps"));
    QVERIFY(table.out.contains("MDEV"));
    QVERIFY(table.out.contains("74.7885"));
    QVERIFY(!table.out.contains("ADEV"));
}

void TestStabilityCli::sameDataInEveryForm() {
    // The nine values as fractional frequency (1e-9 each), as absolute frequency around 10 MHz and
    // as phase in seconds at tau0 = 10 s: the same deviations.
    const double y[] = {892, 809, 823, 798, 671, 644, 883, 903, 677};
    // The phase starts with a point at 0 because n frequencies lie between n + 1 phase points:
    // nine values here need ten lines.
    QByteArray fractional, absolute, phase = "0\n";
    double x = 0;
    for (double v : y) {
        fractional += QByteArray::number(v * 1e-9, 'g', 17) + "\r\n";
        // An offset of 892e-9 at 10 MHz is 8.92 Hz, so the first line is about 10000008.92.
        absolute += QByteArray::number(1e7 * (1 + v * 1e-9), 'f', 9) + '\n';
        // Phase is the running sum of frequency times tau0: the first step is 892e-9 * 10 =
        // 8.92e-6 s. The 17 digits written next bring each double back exactly.
        x += v * 1e-9 * 10;
        phase += QByteArray::number(x, 'g', 17) + '\n';
    }
    const QString tau0 = QStringLiteral("--tau0=10");
    const Run a = run({QStringLiteral("--csv"), tau0, file("fractional.txt", fractional)});
    const Run b = run({QStringLiteral("--csv"), tau0, QStringLiteral("--nominal"), QStringLiteral("1e7"),
                       file("absolute.txt", absolute)});
    const Run c = run({QStringLiteral("--csv"), tau0, QStringLiteral("--input"), QStringLiteral("phase"),
                       file("phase.txt", phase)});
    QCOMPARE(a.code, 0);
    QCOMPARE(b.code, 0);
    QCOMPARE(c.code, 0);
    const auto ra = rows(a.out), rb = rows(b.out), rc = rows(c.out);
    // The key sets must match before the loop: the const maps return an empty list for a key they
    // lack, and indexing field 6 of that would be out of range.
    QCOMPARE(ra.keys(), rb.keys());
    QCOMPARE(ra.keys(), rc.keys());
    for (const QString& key : ra.keys()) {
        const double want = ra[key][6].toDouble();
        // The absolute form gets the wider bound. Near 1e7 neighbouring doubles lie about 1.9e-9
        // apart, so an offset of a few Hz loses digits there that the other two forms keep.
        QVERIFY2(std::fabs(rb[key][6].toDouble() / want - 1) < 1e-5, qPrintable(key));
        QVERIFY2(std::fabs(rc[key][6].toDouble() / want - 1) < 1e-9, qPrintable(key));
        QCOMPARE(ra[key][2].toDouble(), 10.0 * ra[key][1].toDouble());
    }
    QVERIFY(std::fabs(ra[QStringLiteral("adev,1")][6].toDouble() / 91.22945e-9 - 1) < 1e-6);
}

void TestStabilityCli::logWithAdjustmentsAndHoldover() {
    // About 22 hours of the device, holdover for the 300 windows from window 2000.
    const SimLog sim = makeSimLog(5000, 2000, 2300);
    // Makes sure the simulated log has the feature under test: most of the 300 windows must really
    // be in holdover, or the checks below would prove little.
    QVERIFY(sim.holdover > 250);
    const QString path = file("log.txt", sim.bytes);
    // Both end windows count, hence the + 1. Each window of the span is a value to the program,
    // and the ones without a sample are its gaps.
    const int windows = sim.lastSample - sim.firstSample + 1;  // the timestamps' span of samples
    const int gaps = windows - sim.samples;
    QVERIFY(gaps > sim.holdover);  // settling windows and holdover

    const Run table = run({QStringLiteral("--stats"), QStringLiteral("adev"), path});
    QCOMPARE(table.code, 0);
    QVERIFY2(
        table.out.contains(QStringLiteral("log, tau0 16 s, %1 values, %2 gaps (%3 lines, %4 in holdover, ")
                               .arg(windows)
                               .arg(gaps)
                               .arg(sim.lines)
                               .arg(sim.holdover)
                               .toLatin1()),
        table.out.constData());

    // At factor 1, ADEV takes exactly the pairs of samples in adjacent windows.
    int adjacent = 0, previous = -10;
    // Steps through the log by its fixed line length of 38. A holdover line, starting with H, has
    // no sample and leaves previous alone, so the samples on either side of the holdover do not
    // pair. Stamps 7, 8, 10 give one pair. The start value of -10 keeps the first sample from
    // pairing with anything.
    for (int i = 0; i < sim.lines; ++i) {
        const QByteArray line = sim.bytes.mid(i * 38, 38);
        if (line[0] == 'H') continue;
        const int stamp = line.mid(29, 4).toInt(nullptr, 16);
        if (stamp == previous + 1) ++adjacent;
        previous = stamp;
    }
    const Run csv = run({QStringLiteral("--csv"), path});
    QCOMPARE(csv.code, 0);
    const auto byKey = rows(csv.out);
    // value() on a missing row gives an empty string, which reads as 0, so a lost row fails the
    // comparison instead of indexing out of range.
    QCOMPARE(byKey.value(QStringLiteral("adev,1")).value(3).toInt(), adjacent);
    QCOMPARE(byKey.value(QStringLiteral("adev,1")).value(2), QStringLiteral("16"));
    // Long averages reach across the gaps: results up to a quarter of the span.
    QVERIFY(byKey.contains(QStringLiteral("oadev,1024")));
    // Half of about 5000 windows is 2500, so 2048 is the last octave factor for the total
    // deviation, as 1024 is under a quarter, 1250.
    QVERIFY(byKey.contains(QStringLiteral("totdev,2048")));
    // Theo1 needs spans without a gap, which the settling windows never leave: its table says so.
    const Run theo = run({QStringLiteral("--stats"), QStringLiteral("adev,theo1"), path});
    // Still exit code 0: ADEV has rows, and one statistic without a result does not make the run a
    // failure.
    QCOMPARE(theo.code, 0);
    QVERIFY2(theo.out.endsWith("  none: every span this statistic needs at these factors meets a gap\n"),
             theo.out.constData());
    for (const auto& f : byKey) {
        const double lo = f[5].toDouble(), s = f[6].toDouble(), hi = f[7].toDouble();
        // An empty bound would read as 0 and fail here, so this loop suits a CSV in which each row
        // has bounds. MTIE, which has none, must not be among the statistics computed by default.
        QVERIFY2(lo > 0 && lo <= s && s <= hi && std::isfinite(hi), qPrintable(f.join(',')));
    }

    // The timestamp counter wraps: the same lines with timestamps near 65535 give the same result.
    QByteArray wrapped = sim.bytes;
    // Adding 65000 modulo 65536 moves the wrap into the log: stamp 535 becomes FFFF and 536
    // becomes 0000. Padding to four digits keeps each line at 38 characters, on which the offsets
    // of the next pass depend.
    for (int i = 0; i < sim.lines; ++i) {
        const int stamp = wrapped.mid(i * 38 + 29, 4).toInt(nullptr, 16);
        wrapped.replace(i * 38 + 29, 4,
                        QByteArray::number((stamp + 65000) & 0xFFFF, 16).toUpper().rightJustified(4, '0'));
    }
    const Run again = run({QStringLiteral("--csv"), file("wrapped.txt", wrapped)});
    // Byte for byte, so the warnings about position in the counter cannot leak into a result.
    QCOMPARE(again.out, csv.out);
}

// FILE in the arguments stands for the path of a file with the row's content. The codes expected
// are 2 for a wrong command line, 1 for input that cannot be opened or read as data, 3 when both
// are in order but nothing can be computed, and 0 for help and version.
void TestStabilityCli::badInputAndUsage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QByteArray nine(kNine);
    const QByteArray line = "L .  2000 . . 6801 0001 0001 0010 00\r\n";
    QTest::newRow("help") << QStringList{"--help"} << QByteArray() << 0 << QString();
    QTest::newRow("version") << QStringList{"--version"} << QByteArray() << 0 << QString();
    QTest::newRow("no file") << QStringList{} << QByteArray() << 2 << "no FILE";
    QTest::newRow("two files") << QStringList{"FILE", "FILE"} << nine << 2 << "one FILE";
    QTest::newRow("unknown option") << QStringList{"--frobnicate", "FILE"} << nine << 2 << "frobnicate";
    QTest::newRow("unknown input") << QStringList{"--input", "text", "FILE"} << nine << 2 << "--input";
    QTest::newRow("unknown statistic") << QStringList{"--stats", "adev,xdev", "FILE"} << nine << 2 << "xdev";
    QTest::newRow("factor zero") << QStringList{"--taus", "1,0", "FILE"} << nine << 2 << "--taus";
    QTest::newRow("bad tau0") << QStringList{"--tau0", "-1", "FILE"} << nine << 2 << "--tau0";
    QTest::newRow("nominal on a log")
        << QStringList{"--input", "log", "--nominal", "1e7", "FILE"} << nine << 2 << "--nominal";
    QTest::newRow("missing file") << QStringList{"/nonexistent/x.txt"} << QByteArray() << 1 << "cannot open";
    QTest::newRow("not a number") << QStringList{"FILE"} << QByteArray("1\n2\n# fine\n3,5\n4\n") << 1
                                  << "line 4: '3,5' is not a number";
    QTest::newRow("too few values") << QStringList{"FILE"} << QByteArray("# one\n7\n") << 1
                                    << "too few values";
    QTest::newRow("empty") << QStringList{"FILE"} << QByteArray() << 1 << "too few values";
    // left(29) ends just before the timestamp, so each row can put its own there. Here it is not
    // hexadecimal; the good lines around it show that the number reported is that of the bad one.
    QTest::newRow("bad status line") << QStringList{"FILE"} << line + line.left(29) + "00X1 00\r\n" + line
                                     << 1 << "line 2: not a status line";
    QTest::newRow("blank lines in a log are skipped, a short line is not")
        << QStringList{"FILE"} << line + "\r\n" + line.left(20) + "\r\n"
        << 1 << "line 3: not a status line";
    QTest::newRow("a log line longer than any status line")
        << QStringList{"FILE"}
        << line + line.left(29) + "0011 00" + QByteArray(40, 'x') + "\r\n" + line.left(29) + "0012 00\r\n"
        << 1 << "line 2: not a status line: 'L .  2000 . . 6801 0001 0001 0011 00xxxx...'";
    // Both lines carry the timestamp 0010, and the second is the one reported.
    QTest::newRow("repeated timestamp")
        << QStringList{"FILE"} << line + line << 1 << "line 2: timestamp '0010' repeats";
    QTest::newRow("log forced on numbers")
        << QStringList{"--input", "log", "FILE"} << nine << 1 << "line 1: not a status line";
    // 1e-400 is smaller than the smallest double, about 4.9e-324, and would turn into 0 unnoticed
    // if the range were not checked.
    QTest::newRow("out of range") << QStringList{"FILE"} << QByteArray("1\n2\n1e-400\n") << 1
                                  << "line 3: '1e-400' is out of range";
    // The replace turns 1000 newlines into 1000 lines of "1". ADEV's largest factor is half the
    // number of values, 500, so the factor 1000 leaves nothing to compute.
    QTest::newRow("factor beyond the data")
        << QStringList{"--stats", "adev", "--taus", "1000", "FILE"} << QByteArray(1000, '\n').replace("\n", "1\n")
        << 3 << "nothing computed: no averaging factor asked for is within the largest for 1000 values (500 for ADEV)";
    QTest::newRow("three columns") << QStringList{"FILE"} << QByteArray("1 2 3\n") << 1
                                   << "line 1: '1 2 3' has more than two columns";
    // The first line of data settles the number of columns for the rest.
    QTest::newRow("columns change") << QStringList{"FILE"} << QByteArray("1 5\n2 6\n7\n") << 1
                                    << "line 3: 1 column where line 1 has 2";
    QTest::newRow("time goes back") << QStringList{"FILE"} << QByteArray("10 5\n11 6\n9 7\n") << 1
                                    << "line 3: time stamp 9 is not after the line before's";
    QTest::newRow("time within a sample") << QStringList{"FILE"} << QByteArray("10 5\n11 6\n12 7\n12.2 8\n") << 1
                                          << "line 4: time stamp 12.2 lies within half a sample interval";
    QTest::newRow("bad time unit") << QStringList{"--time", "days", "FILE"} << nine << 2 << "--time";
    // The option is valid in itself and only fails against nine values, hence code 3 and not 2.
    QTest::newRow("dynamic window too long") << QStringList{"--dynamic", "100", "FILE"} << nine << 3
                                             << "nothing computed: the dynamic window of 100 values";
}

void TestStabilityCli::badInputAndUsage() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, content);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString path = file("case.txt", content);
    // Replaces each placeholder, so the row with two files passes the same path twice.
    for (QString& a : args)
        if (a == QLatin1String("FILE")) a = path;
    const Run r = run(args);
    QCOMPARE(r.code, code);
    if (code == 0) {
        QVERIFY(r.out.contains("orvanel-stability"));
        return;
    }
    QVERIFY(r.out.isEmpty());  // nothing computed, nothing printed
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
}

void TestStabilityCli::logsAsUsersHaveThem() {
    // The same log with CR LF, LF alone and a byte order mark: the same result.
    QByteArray crlf;
    // Leaves out windows 3, 10, ..., 199, which is 29 of the 200. The last of them falls at the
    // very end, so the log spans windows 0 to 198: 171 lines, 199 values and 28 gaps, a dead time
    // of 28 / 199 = 14.07 %. The sampled value varies over five steps to give a deviation above
    // zero.
    for (int w = 0; w < 200; ++w)
        if (w % 7 != 3) crlf += statusLine(w, 0x6800 + (w * 37) % 5);
    QByteArray lf = crlf;
    lf.replace("\r\n", "\n");
    const Run a = run({QStringLiteral("--csv"), file("crlf.txt", crlf)});
    const Run b = run({QStringLiteral("--csv"), file("lf.txt", lf)});
    const Run c = run({QStringLiteral("--csv"), file("bom.txt", "\xEF\xBB\xBF" + lf)});
    QCOMPARE(a.code, 0);
    // Guards the two comparisons below, which would also hold between outputs without results.
    QVERIFY(rows(a.out).size() > 10);
    QCOMPARE(b.out, a.out);
    QCOMPARE(c.out, a.out);
    const Run table = run({QStringLiteral("--stats"), QStringLiteral("adev"), m_dir.filePath(QStringLiteral("lf.txt"))});
    QVERIFY2(table.out.contains("log, tau0 16 s, 199 values, 28 gaps (171 lines, 0 in holdover, 0 settling windows), "
                                "dead time 14.07 %"),
             table.out.constData());
    // A data file with a mark and LF lines.
    const Run numbers = run({QStringLiteral("--stats"), QStringLiteral("adev"), file("bomnine.txt", "\xEF\xBB\xBF" + QByteArray(kNine))});
    // The set starts with a # line, so the mark has to be gone before the line is recognised as a
    // comment.
    QCOMPARE(numbers.code, 0);
    QVERIFY(numbers.out.contains("frequency, tau0 1 s, 9 values, 0 gaps"));
}

void TestStabilityCli::hostileInputStaysBounded_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("output");
    QTest::newRow("/dev/zero") << "/dev/zero" << QByteArray() << 1 << "line 1: longer than 65536 characters" << "";
    // A 1 GB line, sparse on the disk.
    QTest::newRow("1 GB line") << "SPARSE" << QByteArray() << 1 << "line 1: longer than 65536 characters" << "";
    // The tag matters: hostileInputStaysBounded looks for "log" in it and then forces the log
    // format.
    QTest::newRow("1 GB log line") << "SPARSE LOG" << QByteArray() << 1 << "line 1: not a status line" << "";
    // Counting down: every step goes back, a break each.
    QByteArray down;
    // 3000 lines make 2999 steps back. Each break takes one missing value, so 3000 + 2999 = 5999
    // values, of which 2999 are gaps.
    for (int w = 3000; w > 0; --w) down += statusLine(w);
    QTest::newRow("counting down") << "FILE" << down << 0 << "" << "5999 values, 2999 gaps";
    // Forward steps of a day of windows each: the budget of missing windows ends, breaks follow.
    QByteArray far;
    // A day has 86400 / 16 = 5400 windows, and a step of 5401 leaves that many missing. Filled in
    // full, the 2999 steps would need over 16 million missing values. statusLine wraps the growing
    // number to 16 bits.
    for (int i = 0; i < 3000; ++i) far += statusLine(i * 5401);
    QTest::newRow("day-long steps") << "FILE" << far << 0 << "" << "break";
    // Random timestamps: a repeat is refused with its line, and nothing grows.
    QByteArray random;
    // The seed is part of the case. The refusal expected needs two equal stamps in a row, at odds
    // of 1 in 65536 for each of 49,999 pairs, so about half of all seeds would give none. The
    // standard fixes the generator's sequence, so this one stays the same everywhere.
    std::mt19937 g(5);
    for (int i = 0; i < 50000; ++i) random += statusLine(static_cast<int>(g() & 0xFFFF));
    QTest::newRow("random timestamps") << "FILE" << random << 1 << "repeats the line before" << "";
}

void TestStabilityCli::hostileInputStaysBounded() {
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, output);
    if (path == QLatin1String("FILE")) path = file("hostile.txt", content);
    if (path.startsWith(QLatin1String("SPARSE"))) {
        const QString sparse = m_dir.filePath(QStringLiteral("sparse.txt"));
        QFile f(sparse);
        // The first byte decides what the line looks like: L starts a status line, 1 a number. The
        // resize below then extends it to 2^30 bytes without a newline.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(path.endsWith(QLatin1String("LOG")) ? "L" : "1") == 1);
        QVERIFY(f.resize(1ll << 30));
        // Closed before the program runs, so that the buffered first byte is in the file.
        f.close();
        path = sparse;
    }
    QElapsedTimer clock;
    clock.start();
    QStringList args{QStringLiteral("--stats"), QStringLiteral("oadev"), path};
    // Chosen by the row's tag, so a new row with "log" in its name gets this option too.
    if (QByteArray(QTest::currentDataTag()).contains("log")) args.prepend(QStringLiteral("--input=log"));
    const Run r = run(args, kMemoryLimit);
    // The time is reported but not checked; the memory limit is what bounds the run.
    qInfo("%s: exit %d in %lld ms", qPrintable(QTest::currentDataTag()), r.code, static_cast<long long>(clock.elapsed()));
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    QVERIFY2(r.out.contains(output.toUtf8()), r.out.constData());
}

void TestStabilityCli::timeStampedData() {
    // Unix seconds with one value missing, as a counter logs them; the same in MJD; and the plain
    // file with "nan" where the value is missing: the same deviations.
    const double y[] = {892, 809, 823, 798, 671, 644, 883, 903, 677, 702, 755, 731};
    QByteArray unix, mjd, plain;
    for (int i = 0; i < 12; ++i) {
        // The plain file needs a nan to keep the place of the missing value, while the stamped
        // files just lack the line and the gap must be found from the times.
        if (i == 5) {
            plain += "nan\n";
            continue;
        }
        // Even values come 0.05 s early and odd ones late, so the steps alternate between 10.1 and
        // 9.9 s before the stamps are rounded for writing.
        const double t = 1700000000.0 + 10 * i + (i % 2 ? 0.05 : -0.05);  // a little jitter
        unix += QByteArray::number(t, 'f', 1) + '\t' + QByteArray::number(y[i]) + '\n';
        // Nine decimals of a day are steps of 86.4 microseconds, fine enough to keep the jitter.
        // The columns are parted by a space here and by a tab in the Unix file.
        mjd += QByteArray::number(60000.5 + t / 86400 - 1700000000.0 / 86400, 'f', 9) + ' ' + QByteArray::number(y[i]) + '\n';
        plain += QByteArray::number(y[i]) + '\n';
    }
    const Run a = run({QStringLiteral("--csv"), file("unix.txt", unix)});
    const Run b = run({QStringLiteral("--csv"), file("mjd.txt", mjd)});
    const Run c = run({QStringLiteral("--csv"), QStringLiteral("--tau0"), QStringLiteral("10"), file("plain.txt", plain)});
    QCOMPARE(a.code, 0);
    const auto ra = rows(a.out), rb = rows(b.out), rc = rows(c.out);
    QCOMPARE(ra.keys(), rc.keys());
    QCOMPARE(rb.keys(), rc.keys());
    for (const QString& key : rc.keys()) {
        QCOMPARE(ra[key][3], rc[key][3]);
        // TDEV scales with tau0, which the jittered stamps give to a few parts in 10^4.
        const double within = key.startsWith(QLatin1String("tdev")) ? 1e-3 : 1e-12;
        QVERIFY(std::fabs(ra[key][6].toDouble() / rc[key][6].toDouble() - 1) < within);
        QVERIFY(std::fabs(rb[key][6].toDouble() / rc[key][6].toDouble() - 1) < within);
        QVERIFY(std::fabs(ra[key][2].toDouble() / rc[key][2].toDouble() - 1) < 1e-3);  // tau0 from the stamps
    }
    const Run table = run({QStringLiteral("--stats"), QStringLiteral("adev"), m_dir.filePath(QStringLiteral("mjd.txt"))});
    // One value of twelve is missing: 1 / 12 = 8.33 %.
    QVERIFY2(table.out.contains(" s, 12 values, 1 gaps (time stamps in MJD), dead time 8.33 %"),
             table.out.constData());
    // Forced the other way, the MJD stamps are seconds apart: a tau0 of a fraction of a second.
    const Run forced = run({QStringLiteral("--time"), QStringLiteral("seconds"), QStringLiteral("--stats"),
                            QStringLiteral("adev"), m_dir.filePath(QStringLiteral("mjd.txt"))});
    // The 10 s between stamps are 10 / 86400 = 0.000116 of a day, which this run takes as seconds.
    QVERIFY2(forced.out.contains("time stamps in seconds"), forced.out.constData());
}

void TestStabilityCli::holdoverMakesNoBump() {
    // One holdover of 2,501 windows. Averages next to it with a few values of their window once
    // counted as whole ones, and the overlapping deviation rose with tau where the modified one
    // fell; now an average needs half its values.
    const SimLog sim = makeSimLog(24000, 2000, 4501);
    const Run r = run({QStringLiteral("--csv"), QStringLiteral("--stats"), QStringLiteral("oadev,mdev"),
                       QStringLiteral("--taus"), QStringLiteral("64,256,1024,2048"), file("holdover.txt", sim.bytes)});
    QCOMPARE(r.code, 0);
    const auto byKey = rows(r.out);
    const double o64 = byKey.value("oadev,64").value(6).toDouble(), o256 = byKey.value("oadev,256").value(6).toDouble();
    const double o1024 = byKey.value("oadev,1024").value(6).toDouble();
    const double o2048 = byKey.value("oadev,2048").value(6).toDouble();
    qInfo("oadev at 64, 256, 1024, 2048: %.3g %.3g %.3g %.3g", o64, o256, o1024, o2048);
    // Strictly falling, as white noise averages out; a rise at 1024 or 2048, factors near the
    // length of the holdover, would be the bump.
    QVERIFY(o64 > o256 && o256 > o1024 && o1024 > o2048);
    const Run table = run({QStringLiteral("--stats"), QStringLiteral("adev"), QStringLiteral("--taus"),
                           QStringLiteral("1"), m_dir.filePath(QStringLiteral("holdover.txt"))});
    QVERIFY2(table.out.contains(" in holdover, ") && table.out.contains("dead time "), table.out.constData());
}

void TestStabilityCli::newStatisticsDriftAndDynamic() {
    // The 1000-point set as phase: MTOT and MTIE at factor 1 as published; MTIE has no bounds.
    QByteArray phase = "0\n";
    std::uint64_t n = 1234567890;
    double x = 0;
    for (int i = 0; i < 1000; ++i) {
        // Uses the number first and advances it afterwards, so the first step is 1234567890 /
        // 2147483647 = 0.57489. The sum turns the 1000 frequencies into 1001 phase points.
        x += static_cast<double>(n) / 2147483647.0;
        phase += QByteArray::number(x, 'g', 17) + '\n';
        // The product reaches about 3.6e13, so n has to be 64 bits wide; in 32 bits it would
        // overflow and give another series.
        n = 16807 * n % 2147483647;
    }
    const QString path = file("phase.dat", phase);
    const Run r = run({QStringLiteral("--csv"), QStringLiteral("--input"), QStringLiteral("phase"), QStringLiteral("--stats"),
                       QStringLiteral("mtotdev,mtie,theo1"), QStringLiteral("--taus"), QStringLiteral("1,10"), path});
    QCOMPARE(r.code, 0);
    const auto byKey = rows(r.out);
    // The published figure has five digits, a rounding of up to 2.4e-5 of the value, so the bound
    // cannot be much tighter.
    QVERIFY(std::fabs(byKey.value("mtotdev,1").value(6).toDouble() / 2.0664e-01 - 1) < 5e-5);
    // The bounds are left empty but keep their columns, so sigma is still field 6.
    QCOMPARE(byKey.value("mtie,1").value(5), QString());
    QCOMPARE(byKey.value("mtie,1").value(7), QString());
    // Theo1's averaging time is 0.75 times the factor times tau0: 0.75 * 10 * 1 s. Its factors are
    // even and start at 10, so factor 1 gives no row, and no message either.
    QCOMPARE(byKey.value("theo1,10").value(2), QStringLiteral("7.5"));
    QVERIFY(!byKey.contains("theo1,1"));
    QVERIFY2(r.err.isEmpty(), r.err.constData());

    // A drift of 1e-9 per day over white noise at tau0 = 16 s.
    QByteArray drifting;
    // The drift adds 1e-9 / 86400 * 16 = 1.85e-13 per value, about 9.3e-10 over the record and far
    // above the noise of 1e-12. The fit therefore comes well within 1 %, whatever numbers the
    // library's normal distribution draws.
    std::mt19937 g(3);
    std::normal_distribution<double> normal;
    for (int k = 0; k < 5000; ++k)
        drifting += QByteArray::number(1e-12 * normal(g) + 1e-9 / 86400 * 16 * k, 'g', 12) + '\n';
    const QString driftPath = file("drift.txt", drifting);
    const Run removed = run({QStringLiteral("--remove-drift"), QStringLiteral("--tau0"), QStringLiteral("16"),
                             QStringLiteral("--stats"), QStringLiteral("oadev"), driftPath});
    QCOMPARE(removed.code, 0);
    const QRegularExpressionMatch found =
        QRegularExpression(QStringLiteral("drift removed: (\\S+) per day \\(linear fit of 5000 values\\)"))
            .match(QString::fromLatin1(removed.out));
    QVERIFY2(found.hasMatch(), removed.out.constData());
    QVERIFY(std::fabs(found.captured(1).toDouble() / 1e-9 - 1) < 0.01);

    // The dynamic deviation: a CSV row per window start and factor.
    const Run dynamic = run({QStringLiteral("--dynamic"), QStringLiteral("1000"), QStringLiteral("--dynamic-step"),
                             QStringLiteral("500"), QStringLiteral("--taus"), QStringLiteral("1,10"),
                             QStringLiteral("--tau0"), QStringLiteral("16"), driftPath});
    // The output is CSV although --csv was not given.
    QCOMPARE(dynamic.code, 0);
    const auto lines = dynamic.out.trimmed().split('\n');
    QCOMPARE(lines.front(), QByteArray("window_start_s,statistic,af,tau,n,alpha,sigma_min,sigma,sigma_max"));
    QCOMPARE(lines.size(), 1 + 9 * 2);
    QVERIFY(lines[3].startsWith("8000,oadev,1,16,"));
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestStabilityCli)
#include "test_stability_cli.moc"
