// The orvanel-stability program itself, run as a user runs it, on logs and data files.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <random>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "sim_log.h"
#include "stability_command.h"

using namespace orvanel::test;

namespace {

using Run = CommandRun;
Run run(const QStringList& args, quint64 memoryLimit = 0) {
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

constexpr quint64 kMemoryLimit = 1024ull << 20;

}  // namespace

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
    void failedWritesAreReported_data();
    void failedWritesAreReported();
    void pipesAreReadOnce();
    void namesThatAreNotUtf8_data();
    void namesThatAreNotUtf8();
    void phaseDataWithMissingPoints();
    void timeErrorOfThePhaseAsGiven();
    void daysOfAGatedCounter();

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
    QVERIFY(r.out.startsWith(
        "statistic,af,tau,n,alpha,sigma_min,sigma,sigma_max,edf,filled_share,dead_time_limited\n"));
    const auto byKey = rows(r.out);
    // Octave factors up to each statistic's largest: 1, 2, 4 for the Allan and total deviations.
    QCOMPARE(byKey.size(), 3 + 3 + 2 + 2 + 2 + 2 + 3);
    const QStringList oadev = byKey.value(QStringLiteral("oadev,2"));
    QCOMPARE(oadev.size(), 11);
    QVERIFY(oadev[8].toDouble() > 0);          // its degrees of freedom
    QCOMPARE(oadev[9], QStringLiteral("0"));   // nothing filled
    QCOMPARE(oadev[10], QStringLiteral("0"));  // no dead time
    QCOMPARE(oadev[2], QStringLiteral("2"));
    QCOMPARE(oadev[3], QStringLiteral("6"));
    QVERIFY(std::fabs(oadev[6].toDouble() / 85.95287 - 1) < 1e-6);
    QVERIFY(oadev[5].toDouble() < oadev[6].toDouble() && oadev[6].toDouble() < oadev[7].toDouble());
    QVERIFY(oadev[6].size() >= 7);  // at least 6 significant digits
    QVERIFY(std::fabs(byKey.value(QStringLiteral("totdev,2"))[6].toDouble() / 93.90379 - 1) < 1e-6);

    // A list of factors and a choice of statistics; a factor beyond the largest gives no row.
    const Run some =
        run({QStringLiteral("--csv"), QStringLiteral("--stats"), QStringLiteral("hdev,adev"),
             QStringLiteral("--taus"), QStringLiteral("3,1,40"), m_dir.filePath(QStringLiteral("nine.txt"))});
    QCOMPARE(some.code, 0);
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
    QVERIFY(sim.holdover > 250);
    const QString path = file("log.txt", sim.bytes);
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
    QCOMPARE(byKey.value(QStringLiteral("adev,1")).value(3).toInt(), adjacent);
    QCOMPARE(byKey.value(QStringLiteral("adev,1")).value(2), QStringLiteral("16"));
    // Long averages reach across the gaps: results up to a quarter of the span.
    QVERIFY(byKey.contains(QStringLiteral("oadev,1024")));
    QVERIFY(byKey.contains(QStringLiteral("totdev,2048")));
    // The settling windows are short gaps, filled for the statistics that need unbroken data; the
    // holdover is a long one, never bridged. Every statistic has rows across the record, beyond
    // the 5,000-window holdover's place from either end.
    const Run all = run({QStringLiteral("--csv"), QStringLiteral("--stats"), QStringLiteral("all"), path});
    QCOMPARE(all.code, 0);
    const auto every = rows(all.out);
    for (const char* name : {"mtotdev", "ttotdev", "htotdev", "theo1", "mtie", "tierms"}) {
        std::int64_t largest = 0;
        for (const auto& f : every)
            if (f[0] == QLatin1String(name)) largest = std::max<std::int64_t>(largest, f[1].toLongLong());
        QVERIFY2(largest >= (std::strcmp(name, "mtotdev") == 0 || std::strcmp(name, "ttotdev") == 0 ||
                                     std::strcmp(name, "htotdev") == 0
                                 ? 256
                                 : 1024),
                 name);
        QVERIFY2(every.value(QStringLiteral("%1,64").arg(QLatin1String(name))).value(9).toDouble() > 0.1,
                 name);
    }
    const Run theo = run({QStringLiteral("--stats"), QStringLiteral("adev,theo1"), path});
    QVERIFY2(theo.out.contains("gaps: ") && theo.out.contains(" short gaps (") &&
                 theo.out.contains("1 long gap, never bridged (2 stretches)") &&
                 theo.out.contains("MTIE and TIE rms of the phase as given"),
             theo.out.constData());
    // Theo1's table has the same columns as the others'.
    QVERIFY2(theo.out.contains("\nTheo1\n        af          tau s"), theo.out.constData());
    for (const auto& f : byKey) {
        const double lo = f[5].toDouble(), s = f[6].toDouble(), hi = f[7].toDouble();
        QVERIFY2(lo > 0 && lo <= s && s <= hi && std::isfinite(hi), qPrintable(f.join(',')));
    }

    // The timestamp counter wraps: the same lines with timestamps near 65535 give the same result.
    QByteArray wrapped = sim.bytes;
    for (int i = 0; i < sim.lines; ++i) {
        const int stamp = wrapped.mid(i * 38 + 29, 4).toInt(nullptr, 16);
        wrapped.replace(i * 38 + 29, 4,
                        QByteArray::number((stamp + 65000) & 0xFFFF, 16).toUpper().rightJustified(4, '0'));
    }
    const Run again = run({QStringLiteral("--csv"), file("wrapped.txt", wrapped)});
    QCOMPARE(again.out, csv.out);
}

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
    QTest::newRow("bad status line") << QStringList{"FILE"} << line + line.left(29) + "00X1 00\r\n" + line
                                     << 1 << "line 2: not a status line";
    QTest::newRow("blank lines in a log are skipped, a short line is not")
        << QStringList{"FILE"} << line + "\r\n" + line.left(20) + "\r\n"
        << 1 << "line 3: not a status line";
    QTest::newRow("a log line longer than any status line")
        << QStringList{"FILE"}
        << line + line.left(29) + "0011 00" + QByteArray(40, 'x') + "\r\n" + line.left(29) + "0012 00\r\n"
        << 1 << "line 2: not a status line: 'L .  2000 . . 6801 0001 0001 0011 00xxxx...'";
    QTest::newRow("repeated timestamp")
        << QStringList{"FILE"} << line + line << 1 << "line 2: timestamp '0010' repeats";
    QTest::newRow("log forced on numbers")
        << QStringList{"--input", "log", "FILE"} << nine << 1 << "line 1: not a status line";
    QTest::newRow("out of range") << QStringList{"FILE"} << QByteArray("1\n2\n1e-400\n") << 1
                                  << "line 3: '1e-400' is out of range";
    QTest::newRow("factor beyond the data") << QStringList{"--stats", "adev", "--taus", "1000", "FILE"}
                                            << QByteArray(1000, '\n').replace("\n", "1\n") << 3
                                            << "nothing computed at the factors asked for (1000 values): "
                                               "ADEV: the factors asked for are beyond the largest "
                                               "for 1000 values (500)";
    QTest::newRow("theo1 at odd or small factors")
        << QStringList{"--stats", "theo1", "--taus", "8,11", "FILE"}
        << QByteArray(1000, '\n').replace("\n", "1\n") << 3 << "Theo1: Theo1 takes even factors from 10";
    QTest::newRow("one phase value") << QStringList{"--input", "phase", "FILE"} << QByteArray("5\n") << 1
                                     << "too few values: 1 phase value, at least 3 are needed";
    QTest::newRow("two phase values") << QStringList{"--input", "phase", "FILE"} << QByteArray("5\n6\n") << 1
                                      << "too few values: 2 phase values, at least 3 are needed";
    QTest::newRow("three columns") << QStringList{"FILE"} << QByteArray("1 2 3\n") << 1
                                   << "line 1: '1 2 3' has more than two columns";
    QTest::newRow("columns change") << QStringList{"FILE"} << QByteArray("1 5\n2 6\n7\n") << 1
                                    << "line 3: 1 column where line 1 has 2";
    QTest::newRow("time goes back") << QStringList{"FILE"} << QByteArray("10 5\n11 6\n9 7\n") << 1
                                    << "line 3: time stamp 9 is not after the line before's";
    QTest::newRow("time within a sample") << QStringList{"FILE"} << QByteArray("10 5\n11 6\n12 7\n12.2 8\n") << 1
                                          << "line 4: time stamp 12.2 lies within half a sample interval";
    QTest::newRow("bad time unit") << QStringList{"--time", "days", "FILE"} << nine << 2 << "--time";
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
        x += static_cast<double>(n) / 2147483647.0;
        phase += QByteArray::number(x, 'g', 17) + '\n';
        n = 16807 * n % 2147483647;
    }
    const QString path = file("phase.dat", phase);
    const Run r = run({QStringLiteral("--csv"), QStringLiteral("--input"), QStringLiteral("phase"), QStringLiteral("--stats"),
                       QStringLiteral("mtotdev,mtie,theo1"), QStringLiteral("--taus"), QStringLiteral("1,10"), path});
    QCOMPARE(r.code, 0);
    const auto byKey = rows(r.out);
    QVERIFY(std::fabs(byKey.value("mtotdev,1").value(6).toDouble() / 2.0664e-01 - 1) < 5e-5);
    QCOMPARE(byKey.value("mtie,1").value(5), QString());
    QCOMPARE(byKey.value("mtie,1").value(7), QString());
    QCOMPARE(byKey.value("theo1,10").value(2), QStringLiteral("7.5"));
    QVERIFY(!byKey.contains("theo1,1"));
    QVERIFY2(r.err.isEmpty(), r.err.constData());

    // A drift of 1e-9 per day over white noise at tau0 = 16 s.
    QByteArray drifting;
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
    QCOMPARE(dynamic.code, 0);
    const auto lines = dynamic.out.trimmed().split('\n');
    QCOMPARE(lines.front(), QByteArray("window_start_s,statistic,af,tau,n,alpha,sigma_min,sigma,sigma_max"));
    QCOMPARE(lines.size(), 1 + 9 * 2);
    QVERIFY(lines[3].startsWith("8000,oadev,1,16,"));
}

#ifndef Q_OS_WIN
namespace {
// The command through the shell, for what QProcess cannot give it: names that are not UTF-8,
// process substitution. The script gets the command as $0.
Run shell(const QString& script, const QString& locale = QStringLiteral("C.UTF-8")) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), locale);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/bin/bash"),
            {QStringLiteral("-c"), script, QString::fromLocal8Bit(qgetenv("ORVANEL_STABILITY"))});
    Run r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
}  // namespace
#endif

void TestStabilityCli::failedWritesAreReported_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("a table larger than any buffer") << QStringList{"--stats", "all", "--taus", "all", "LOG"};
    QTest::newRow("CSV") << QStringList{"--csv", "LOG"};
    QTest::newRow("help") << QStringList{"--help"};
    QTest::newRow("version") << QStringList{"--version"};
}

void TestStabilityCli::failedWritesAreReported() {
#ifdef Q_OS_WIN
    QSKIP("/dev/full is a Linux device");
#else
    if (!QFileInfo::exists(QStringLiteral("/dev/full"))) QSKIP("no /dev/full here");
    QFETCH(QStringList, args);
    const QString log = file("full.txt", makeSimLog(600, 5000, 5000).bytes);
    QString script = QStringLiteral("exec \"$0\"");
    for (const QString& a : args) script += QLatin1Char(' ') + (a == QLatin1String("LOG") ? log : a);
    const Run r = shell(script + QStringLiteral(" > /dev/full"));
    QCOMPARE(r.code, 4);
    QVERIFY2(r.err.contains("orvanel-stability: cannot write the output: No space left on device"),
             r.err.constData());
#endif
}

void TestStabilityCli::pipesAreReadOnce() {
#ifdef Q_OS_WIN
    QSKIP("named pipes and process substitution are POSIX");
#else
    // A log through a named pipe and through <(...), as a file: the same output. Opened twice, a
    // FIFO waits for a second writer that never comes, and <(...) loses what the first read took.
    const QString log = file("piped.txt", makeSimLog(3000, 5000, 5000).bytes);
    const Run direct = run({QStringLiteral("--csv"), log});
    QCOMPARE(direct.code, 0);
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const Run named = shell(QStringLiteral("cat '%1' > '%2' & exec \"$0\" --csv '%2'").arg(log, fifo));
    QCOMPARE(named.code, 0);
    QCOMPARE(named.out, direct.out);
    const Run substituted = shell(QStringLiteral("exec \"$0\" --csv <(cat '%1')").arg(log));
    QCOMPARE(substituted.code, 0);
    QCOMPARE(substituted.out, direct.out);
    // A plain data file, whose kind is told from its first line, too.
    const QString nine = file("nine.txt", kNine);
    const Run numbers = shell(QStringLiteral("exec \"$0\" --csv <(cat '%1')").arg(nine));
    QCOMPARE(numbers.code, 0);
    QCOMPARE(numbers.out, run({QStringLiteral("--csv"), nine}).out);
#endif
}

void TestStabilityCli::namesThatAreNotUtf8_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << QStringLiteral("C");
    QTest::newRow("C.UTF-8") << QStringLiteral("C.UTF-8");
}

void TestStabilityCli::namesThatAreNotUtf8() {
#ifdef Q_OS_WIN
    QSKIP("Windows names files in UTF-16");
#else
    // A log named with bytes that are not UTF-8 (Latin-1 "rec-\xe9t\xe9"), in a folder named so too.
    QFETCH(QString, locale);
    const QByteArray folder = QFile::encodeName(m_dir.path()) + "/dossier-\xe9t\xe9";
    ::mkdir(folder.constData(), 0700);
    const QByteArray name = folder + "/rec-\xe9t\xe9.txt";
    const QByteArray bytes = makeSimLog(800, 5000, 5000).bytes;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())),
             static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    const QString printf =
        QStringLiteral("\"$(printf '%1/dossier-\\351t\\351/rec-\\351t\\351.txt')\"").arg(m_dir.path());
    const Run r = shell(QStringLiteral("exec \"$0\" --stats adev %1").arg(printf), locale);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith(name + ": log, tau0 16 s"), r.out.constData());
    // A name that names nothing is said as it was given.
    const Run missing =
        shell(QStringLiteral("exec \"$0\" \"$(printf '%1/none-\\351.txt')\"").arg(m_dir.path()), locale);
    QCOMPARE(missing.code, 1);
    QVERIFY2(
        missing.err.contains(QFile::encodeName(m_dir.path()) + "/none-\xe9.txt: cannot open: No such file"),
        missing.err.constData());
#endif
}

void TestStabilityCli::phaseDataWithMissingPoints() {
    // Phase data of white FM with single and double missing phase values: they are interpolated,
    // and the statistics that need unbroken data keep their rows at every factor, close to those
    // of the whole record. A run of five missing values is a long gap that splits the record.
    std::mt19937 g(9);
    std::normal_distribution<double> normal;
    QByteArray whole, gappy, split;
    double x = 0;
    for (int i = 0; i < 20001; ++i) {
        const QByteArray value = QByteArray::number(x, 'g', 17) + '\n';
        whole += value;
        const bool missing = i % 100 == 50 || i % 300 == 10 || i % 300 == 11;  // never three in a row
        gappy += missing ? QByteArray("nan\n") : value;
        split += missing || (i >= 12000 && i < 12005) ? QByteArray("nan\n") : value;
        x += 1e-9 * normal(g);
    }
    const QStringList args{QStringLiteral("--csv"),
                           QStringLiteral("--input"),
                           QStringLiteral("phase"),
                           QStringLiteral("--stats"),
                           QStringLiteral("mtotdev,theo1,mtie,tierms,oadev"),
                           QStringLiteral("--taus"),
                           QStringLiteral("1,16,256,2048")};
    const Run a = run(args + QStringList{file("whole_phase.txt", whole)});
    const Run b = run(args + QStringList{file("gappy_phase.txt", gappy)});
    const Run c = run(args + QStringList{file("split_phase.txt", split)});
    QCOMPARE(a.code, 0);
    QCOMPARE(b.code, 0);
    QCOMPARE(c.code, 0);
    const auto ra = rows(a.out), rb = rows(b.out), rc = rows(c.out);
    QCOMPARE(rb.keys(), ra.keys());
    QCOMPARE(rc.keys(), ra.keys());
    for (const QString& key : ra.keys()) {
        const double ratio = rb[key][6].toDouble() / ra[key][6].toDouble();
        qInfo("%s: %.4f of the whole record's, filled share %s", qPrintable(key), ratio,
              qPrintable(rb[key][9]));
        QVERIFY2(std::fabs(ratio - 1) < 0.02, qPrintable(key));
        // Of 300 frequency values, three singles fill two each, a double three.
        QVERIFY2(std::fabs(rb[key][9].toDouble() - 0.03) < 0.001, qPrintable(key));
    }
    const Run table = run({QStringLiteral("--input"), QStringLiteral("phase"), QStringLiteral("--stats"),
                           QStringLiteral("oadev"), m_dir.filePath(QStringLiteral("split_phase.txt"))});
    QVERIFY2(table.out.contains("missing phase values interpolated") &&
                 table.out.contains("1 long gap, never bridged (2 stretches)"),
             table.out.constData());
}

void TestStabilityCli::timeErrorOfThePhaseAsGiven() {
    // A phase ramp of 1 ns/s: MTIE over 100 s is 100 ns, as the definitions have it; with
    // --remove-offset the ramp goes, and the second line says which.
    QByteArray ramp;
    for (int t = 0; t <= 2000; ++t) ramp += QByteArray::number(1e-9 * t, 'g', 17) + '\n';
    const QString path = file("ramp.txt", ramp);
    const QStringList args{QStringLiteral("--input"),     QStringLiteral("phase"),  QStringLiteral("--stats"),
                           QStringLiteral("mtie,tierms"), QStringLiteral("--taus"), QStringLiteral("100")};
    const Run given = run(QStringList{QStringLiteral("--csv")} + args + QStringList{path});
    QCOMPARE(given.code, 0);
    QCOMPARE(rows(given.out).value(QStringLiteral("mtie,100")).value(6).toDouble(), 1e-7);
    QVERIFY(std::fabs(rows(given.out).value(QStringLiteral("tierms,100")).value(6).toDouble() / 1e-7 - 1) <
            1e-9);
    const Run removed = run(QStringList{QStringLiteral("--csv"), QStringLiteral("--remove-offset")} + args +
                            QStringList{path});
    QVERIFY(rows(removed.out).value(QStringLiteral("mtie,100")).value(6).toDouble() < 1e-18);
    const Run table = run(QStringList{QStringLiteral("--remove-offset")} + args + QStringList{path});
    QVERIFY2(table.out.contains("MTIE and TIE rms of the phase with its mean frequency taken out"),
             table.out.constData());
}

void TestStabilityCli::daysOfAGatedCounter() {
    // 4.7 days of the emulated device counting as a gated counter does (its +-1 count and gate
    // jitter are phase noise), logged once the loop has settled, with a short holdover: every
    // statistic has rows across the record, and where the noise at 16 s is phase noise the rows
    // whose terms mostly meet a settling window are marked, those of factor 1 of the classic
    // statistics and of spans of one or two windows not. The rounded counter's log (white FM)
    // marks nothing.
    orvanel::sim::OscillatorConfig gated;
    gated.gatedCounter = true;
    const SimLog sim = makeSimLog(25400, 21000, 21100, 3, gated, 2000);
    const Run r = run({QStringLiteral("--csv"), QStringLiteral("--stats"), QStringLiteral("all"),
                       file("gated.txt", sim.bytes)});
    QCOMPARE(r.code, 0);
    const auto byKey = rows(r.out);
    QMap<QString, std::int64_t> largest;
    int marked = 0;
    QVERIFY(byKey.value(QStringLiteral("oadev,1")).value(4).toInt() >= 1);  // phase noise at 16 s
    for (const auto& f : byKey) {
        const std::int64_t m = f[1].toLongLong();
        largest[f[0]] = std::max(largest.value(f[0]), m);
        const QString s = f[0];
        const bool classic = s != QLatin1String("mtotdev") && s != QLatin1String("ttotdev") &&
                             s != QLatin1String("theo1") && s != QLatin1String("mtie") &&
                             s != QLatin1String("tierms");
        const std::int64_t factor =
            s == QLatin1String("adev") || s == QLatin1String("oadev") || s == QLatin1String("totdev")   ? 2
            : s == QLatin1String("theo1") || s == QLatin1String("mtie") || s == QLatin1String("tierms") ? 1
                                                                                                        : 3;
        const std::int64_t span =
            factor * m - (s == QLatin1String("mdev") || s == QLatin1String("tdev") ||
                                  s == QLatin1String("mtotdev") || s == QLatin1String("ttotdev")
                              ? 1
                              : 0);
        const bool expected = !(classic && m == 1) && span >= 3;
        QVERIFY2((f[10] == QLatin1String("1")) == expected, qPrintable(f.join(',')));
        marked += expected;
    }
    QVERIFY(marked > 100);
    // Rows across the record, of the 21,000 windows before the holdover: the slow ones' largest
    // factors a third of it and more.
    for (const char* name : {"adev", "oadev", "mdev", "tdev", "hdev", "ohdev", "totdev", "mtotdev", "ttotdev",
                             "htotdev", "theo1", "mtie", "tierms"})
        QVERIFY2(largest.value(QLatin1String(name)) >= 4096, name);
    const Run rounded = run({QStringLiteral("--csv"), QStringLiteral("--stats"), QStringLiteral("all"),
                             file("rounded.txt", makeSimLog(25400, 21000, 21100, 3, {}, 2000).bytes)});
    QCOMPARE(rounded.code, 0);
    for (const auto& f : rows(rounded.out)) QVERIFY2(f[10] == QLatin1String("0"), qPrintable(f.join(',')));
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestStabilityCli)
#include "test_stability_cli.moc"
