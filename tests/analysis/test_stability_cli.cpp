// The orvanel-stability program itself, run as a user runs it, on logs and data files.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include "sim_log.h"

using namespace orvanel::test;

namespace {

struct Run {
    int code = -1;
    QByteArray out, err;
};

Run run(const QStringList& args) {
    QProcess p;
    p.start(QString::fromLocal8Bit(qgetenv("ORVANEL_STABILITY")), args);
    Run r;
    if (!p.waitForFinished(60000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// CSV rows by "statistic,af".
QMap<QString, QStringList> rows(const QByteArray& csv) {
    QMap<QString, QStringList> byKey;
    const auto lines = csv.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) continue;
        const QStringList f = QString::fromLatin1(lines[i]).split(QLatin1Char(','));
        byKey.insert(f[0] + QLatin1Char(',') + f[1], f);
    }
    return byKey;
}

const char kNine[] = "# NBS nine-point set\n892\n809\n823\n798\n\n671\n644\n883\n903\n677\n";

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

private:
    QString file(const char* name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        if (!writeBytes(path, bytes)) qFatal("cannot write %s", name);
        return path;
    }
    QTemporaryDir m_dir;
};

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
    QCOMPARE(oadev.size(), 8);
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
    QByteArray fractional, absolute, phase = "0\n";
    double x = 0;
    for (double v : y) {
        fractional += QByteArray::number(v * 1e-9, 'g', 17) + "\r\n";
        absolute += QByteArray::number(1e7 * (1 + v * 1e-9), 'f', 9) + '\n';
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
    QCOMPARE(ra.keys(), rb.keys());
    QCOMPARE(ra.keys(), rc.keys());
    for (const QString& key : ra.keys()) {
        const double want = ra[key][6].toDouble();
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
        table.out.contains(QStringLiteral("log, tau0 16 s, %1 values, %2 gaps (%3 lines, %4 in holdover)")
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
    QTest::newRow("repeated timestamp")
        << QStringList{"FILE"} << line + line << 1 << "line 2: timestamp '0010' repeats";
    QTest::newRow("log forced on numbers")
        << QStringList{"--input", "log", "FILE"} << nine << 1 << "line 1: not a status line";
}

void TestStabilityCli::badInputAndUsage() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, content);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString path = file("case.txt", content);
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

QTEST_GUILESS_MAIN(TestStabilityCli)
#include "test_stability_cli.moc"
