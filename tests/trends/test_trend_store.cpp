// The trend store: the offset rule, the bounded ring, the per-column summary the charts draw, and
// the samples of the live stability, placed as a log of the same lines is read.
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>

#include "analysis/stability_input.h"
#include "platform/utc_time.h"
#include "readings/trend_store.h"

using namespace orvanel;

namespace {
constexpr qint64 kT0 = 1'800'000'000'000;  // some UTC time, in ms
constexpr qint64 kLine = 16000;

TrendFields fields(char state, int dac, int frequency = 26624, int timestamp = 0, int holdover = 0) {
    return {state, dac, frequency, timestamp, holdover};
}

// A compact description of columns: per column the band letter (lower case when the band is only
// carried over), and "-" before it when the column joins its neighbour; without a band, why the
// line after it does not follow the one before ("r" not running, "p" port lost, "n" not read, "s"
// no line came) or "." where no line follows.
QString sketch(const std::vector<TrendColumn>& columns) {
    QString s;
    for (const TrendColumn& c : columns) {
        if (c.joinsPrevious) s += QLatin1Char('-');
        if (!c.hasBand) {
            s += QLatin1Char(".rpns"[static_cast<int>(c.gap)]);
            continue;
        }
        const char letters[] = {'L', 'U', 'D', 'H', '?'};
        const QChar letter = QLatin1Char(letters[static_cast<int>(c.band)]);
        s += c.count > 0 ? letter : letter.toLower();
    }
    return s;
}
}  // namespace

class TestTrendStore : public QObject {
    Q_OBJECT
private slots:
    void offsetRule_data();
    void offsetRule();
    void ringKeepsTheNewest();
    void clockThatGoesBack_data();
    void clockThatGoesBack();
    void timeTheFileCannotHoldIsRefused();
    void columns_data();
    void columns();
    void columnRanges();
    void fractionalFrequencies_data();
    void fractionalFrequencies();
    void samplesAsALogOfTheSameLines();
};

void TestTrendStore::offsetRule_data() {
    QTest::addColumn<int>("frequency");
    QTest::addColumn<double>("ppb");
    QTest::newRow("10 MHz nominal") << 26624 << 0.0;
    QTest::newRow("10 MHz one count high") << 26625 << 6.25;
    QTest::newRow("10 MHz one count low") << 26623 << -6.25;
    QTest::newRow("last 10 MHz count") << 35999 << 9375 / 160e6 * 1e9;
    QTest::newRow("first 5 MHz count") << 36000 << -10080 / 80e6 * 1e9;
    QTest::newRow("5 MHz nominal") << 46080 << 0.0;
    QTest::newRow("5 MHz one count high") << 46081 << 12.5;
    QTest::newRow("counter at zero") << 0 << -26624 / 160e6 * 1e9;
}

void TestTrendStore::offsetRule() {
    QFETCH(int, frequency);
    QFETCH(double, ppb);
    QCOMPARE(fractionalOffsetPpb(frequency), ppb);
    TrendStore store(4);
    store.append(kT0, fields('L', 100, frequency));
    QCOMPARE(TrendStore::value(store.at(0), TrendSeries::Offset), ppb);
}

void TestTrendStore::ringKeepsTheNewest() {
    TrendStore store(3);
    for (int i = 0; i < 7; ++i) store.append(kT0 + i * kLine, fields('L', 1000 + i));
    QCOMPARE(store.size(), 3);
    QCOMPARE(store.appended(), 7);
    QCOMPARE(int(store.at(0).dac), 1004);
    QCOMPARE(int(store.at(2).dac), 1006);
    QCOMPARE(store.firstTimeMs(), kT0 + 4 * kLine);
    QCOMPARE(store.lastTimeMs(), kT0 + 6 * kLine);
    QCOMPARE(store.lowerBound(kT0 + 5 * kLine - 1), 1);
    QCOMPARE(store.lowerBound(kT0 + 7 * kLine), 3);
    // The ring never grows past what it was given.
    QCOMPARE(store.memoryBytes(), 3 * sizeof(TrendSample));
    store.clear();
    QVERIFY(store.empty());
    store.append(kT0, fields('U', 5));
    QCOMPARE(int(store.at(0).dac), 5);
    QCOMPARE(sizeof(TrendSample), std::size_t(16));
}

void TestTrendStore::clockThatGoesBack_data() {
    // Lines as "dac@seconds" after kT0; "|" starts a run (a restart) before the next line.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("kept");      // "dac@seconds" as kept, "|" before a line that starts a run
    QTest::addColumn<QString>("takenOut");  // the lines handed out, in batches split by "/"
    const qint64 day = 86400;
    QTest::newRow("set back three hours")
        << QStringList{"1@0", "2@16", "3@32", QStringLiteral("4@%1").arg(48 - 3 * 3600),
                       QStringLiteral("5@%1").arg(64 - 3 * 3600)}
        << QStringLiteral("4@%1 5@%2").arg(48 - 3 * 3600).arg(64 - 3 * 3600) << "1@0 2@16 3@32";
    QTest::newRow("a run 400 days ahead, then the clock right again")
        << QStringList{"1@0",
                       "2@16",
                       "|",
                       QStringLiteral("3@%1").arg(400 * day),
                       QStringLiteral("4@%1").arg(400 * day + 16),
                       "|",
                       "5@48",
                       "6@64"}
        << "1@0 2@16 |5@48 6@64" << QStringLiteral("3@%1 4@%2").arg(400 * day).arg(400 * day + 16);
    QTest::newRow("back less than a line") << QStringList{"1@0", "2@16", "3@10", "4@26"} << "1@0 |3@10 4@26"
                                           << "2@16";
    QTest::newRow("the same millisecond is no step back")
        << QStringList{"1@0", "2@16", "3@16"} << "1@0 2@16 3@16"
        << "";
    QTest::newRow("back twice") << QStringList{"1@0", "2@100", "3@50", "4@70", "5@20"} << "1@0 |5@20"
                                << "2@100/3@50 4@70";
    QTest::newRow("a run start among the lines that stay")
        << QStringList{"1@0", "|", "2@100", "3@116", "4@132", "5@110"} << "1@0 |2@100 |5@110"
        << "3@116 4@132";
}

// The time of a line is the clock's when it came. A clock that goes back starts a new run there,
// and the lines dated after it are taken out (handed to the owner first), so that the lines stay
// in the order of their times and none is dated by another's clock.
void TestTrendStore::clockThatGoesBack() {
    QFETCH(QStringList, lines);
    QFETCH(QString, kept);
    QFETCH(QString, takenOut);
    TrendStore store(16);
    QStringList batches;
    store.setTakeOutHandler([&](const TrendStore& s, int from, qint64 timeMs) {
        QStringList batch;
        for (int i = from; i < s.size(); ++i) {
            QVERIFY(s.at(i).timeMs > timeMs);
            batch << QStringLiteral("%1@%2").arg(s.at(i).dac).arg((s.at(i).timeMs - kT0) / 1000);
        }
        batches << batch.join(QLatin1Char(' '));
    });
    for (const QString& line : lines) {
        if (line == QLatin1String("|")) {
            store.startRun();
            continue;
        }
        const QStringList parts = line.split(QLatin1Char('@'));
        QVERIFY(store.append(kT0 + parts[1].toLongLong() * 1000, fields('L', parts[0].toInt())));
    }
    QStringList now;
    for (int i = 0; i < store.size(); ++i) {
        QVERIFY(i == 0 || store.at(i).timeMs >= store.at(i - 1).timeMs);
        now << QStringLiteral("%1%2@%3")
                   .arg(store.startsRun(i) ? "|" : "")
                   .arg(store.at(i).dac)
                   .arg((store.at(i).timeMs - kT0) / 1000);
    }
    QCOMPARE(now.join(QLatin1Char(' ')), kept);
    QCOMPARE(batches.join(QLatin1Char('/')), takenOut);
    QCOMPARE(store.appended(), std::int64_t(std::count_if(lines.begin(), lines.end(),
                                                          [](const QString& l) { return l != "|"; })));
    QCOMPARE(store.takenOut(),
             std::int64_t(takenOut.isEmpty() ? 0 : takenOut.split(QRegularExpression("[ /]")).size()));
}

// A time the trend file cannot write (the clock past the year 9999, or before the year 0) is
// refused; the text of the last time it holds stays in order with the times before it.
void TestTrendStore::timeTheFileCannotHoldIsRefused() {
    TrendStore store(4);
    QVERIFY(store.append(kT0, fields('L', 1)));
    QVERIFY(!store.append(kUtcTextLastMs + 1, fields('L', 2)));
    QVERIFY(!store.append(kUtcTextFirstMs - 1, fields('L', 3)));
    QVERIFY(!store.append(std::numeric_limits<qint64>::max(), fields('L', 4)));
    QCOMPARE(store.size(), 1);
    QVERIFY(store.append(kUtcTextLastMs, fields('L', 5)));
    QCOMPARE(formatUtcMs(kUtcTextLastMs), QByteArray("9999-12-31T23:59:59.999Z"));
    QCOMPARE(formatUtcMs(kUtcTextLastMs + 3600000), QByteArray("9999-12-31T23:59:59.999Z"));
    QCOMPARE(formatUtcMs(kUtcTextFirstMs), QByteArray("0000-01-01T00:00:00.000Z"));
    QCOMPARE(parseUtcMs(formatUtcMs(kUtcTextLastMs)), std::optional<qint64>(kUtcTextLastMs));
    QCOMPARE(parseUtcMs(formatUtcMs(kUtcTextFirstMs)), std::optional<qint64>(kUtcTextFirstMs));
}

void TestTrendStore::columns_data() {
    // Lines as "state@seconds", read over [from, to) seconds in `count` columns.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one line a column")
        << QStringList{"L@0", "L@16", "L@32", "L@48"} << 0 << 64 << 4 << "L-L-L-L";
    QTest::newRow("the most serious state wins a column")
        << QStringList{"L@0", "U@16", "L@32", "H@48", "D@64", "L@80"} << 0 << 96 << 3 << "U-H-D";
    QTest::newRow("disabled over locked") << QStringList{"L@0", "D@16"} << 0 << 32 << 1 << "D";
    QTest::newRow("band carried between lines") << QStringList{"L@0", "H@32"} << 0 << 64 << 8 << "Llll-H...";
    QTest::newRow("band carried in from a line before the view")
        << QStringList{"U@0", "L@32"} << 8 << 40 << 4 << "uuuL";
    QTest::newRow("no band or join across a break") << QStringList{"L@0", "L@200"} << 0 << 400 << 4 << "LsL.";
    // A line is on time up to half a window after it was due: a window later, two after an
    // adjustment, as its timestamp steps.
    QTest::newRow("on time") << QStringList{"L@0", "L@23"} << 0 << 32 << 2 << "L-L";
    QTest::newRow("more than half a window late") << QStringList{"L@0", "L@25"} << 0 << 32 << 2 << "LL";
    QTest::newRow("after the settling window") << QStringList{"L@0", "L@39"} << 0 << 48 << 3 << "Ll-L";
    QTest::newRow("a silence of 57 s") << QStringList{"L@0", "L@16", "L@73"} << 0 << 80 << 5 << "L-LssL";
    QTest::newRow("a port loss breaks lines however close")
        << QStringList{"L@0", "lost", "L@16", "L@32"} << 0 << 48 << 3 << "LL-L";
    QTest::newRow("a port loss of 30 s") << QStringList{"L@0", "lost", "L@48"} << 0 << 64 << 4 << "LppL";
    QTest::newRow("the monitor closed") << QStringList{"L@0", "closed", "L@64"} << 0 << 80 << 5 << "LnnnL";
    QTest::newRow("a run started") << QStringList{"L@0", "run", "L@32"} << 0 << 48 << 3 << "LrL";
    QTest::newRow("no band after the newest line") << QStringList{"L@0"} << 0 << 64 << 4 << "L...";
    QTest::newRow("lines outside the view") << QStringList{"L@0", "L@16"} << 4 << 12 << 2 << "ll";
    QTest::newRow("a gap between lines outside the view")
        << QStringList{"L@0", "L@100"} << 20 << 40 << 2 << "ss";
    QTest::newRow("unknown letter") << QStringList{"X@0", "L@16"} << 0 << 32 << 1 << "?";
    QTest::newRow("nothing in view at all") << QStringList{"L@100"} << 0 << 50 << 2 << "..";
    QTest::newRow("empty range") << QStringList{"L@0"} << 10 << 10 << 2 << "..";
}

void TestTrendStore::columns() {
    QFETCH(QStringList, lines);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, count);
    QFETCH(QString, expected);
    TrendStore store(64);
    for (const QString& line : lines) {
        if (line == QLatin1String("lost")) {
            store.markGap(TrendBreak::PortLost);
            continue;
        }
        if (line == QLatin1String("closed")) {
            store.markGap(TrendBreak::NotRead);
            continue;
        }
        if (line == QLatin1String("run")) {
            store.startRun();
            continue;
        }
        // The device's timestamp counts the windows.
        const QStringList parts = line.split(QLatin1Char('@'));
        const int seconds = parts[1].toInt();
        store.append(kT0 + seconds * 1000, fields(parts[0].at(0).toLatin1(), 100, 26624, seconds / 16));
    }
    QCOMPARE(sketch(store.columns(kT0 + from * 1000, kT0 + to * 1000, count)), expected);
}

void TestTrendStore::columnRanges() {
    // Fifteen lines over three columns, the middle one in holdover but for its first line: each
    // column's first, last, minimum, maximum and mean per series. The offset of a line in
    // holdover is no value: a gap, not the nominal count it reads.
    TrendStore store(64);
    const int dacs[] = {50, 10, 90, 30, 40, 60, 20, 80, 70, 65, 1, 2, 3, 4, 5};
    for (int i = 0; i < 15; ++i) {
        const char state = i >= 6 && i < 10 ? 'H' : 'L';
        store.append(kT0 + i * kLine, fields(state, dacs[i], state == 'H' ? 26624 : 26624 + i, 0, i));
    }
    const auto columns = store.columns(kT0, kT0 + 15 * kLine, 3);
    const auto range = [&](int c, TrendSeries s) { return columns[std::size_t(c)].series[std::size_t(s)]; };
    QCOMPARE(columns[0].count, 5);
    QCOMPARE(range(0, TrendSeries::Dac).first, 50.0);
    QCOMPARE(range(0, TrendSeries::Dac).last, 40.0);
    QCOMPARE(range(0, TrendSeries::Dac).minimum, 10.0);
    QCOMPARE(range(0, TrendSeries::Dac).maximum, 90.0);
    QCOMPARE(range(0, TrendSeries::Dac).mean(), 44.0);
    QCOMPARE(range(1, TrendSeries::Holdover).first, 5.0);
    QCOMPARE(range(1, TrendSeries::Holdover).last, 9.0);
    QCOMPARE(columns[1].band, FllBand::Holdover);
    QVERIFY(columns[1].joinsPrevious && range(1, TrendSeries::Dac).joinsPrevious);

    // The offset: the middle column has its one line before the holdover, the last column does
    // not join across the holdover.
    QCOMPARE(TrendStore::value(store.at(7), TrendSeries::Offset), std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(range(1, TrendSeries::Offset).count, 1);
    QCOMPARE(range(1, TrendSeries::Offset).maximum, 5 * 6.25);
    QVERIFY(range(1, TrendSeries::Offset).joinsPrevious);
    QCOMPARE(range(2, TrendSeries::Offset).count, 5);
    QCOMPARE(range(2, TrendSeries::Offset).minimum, 10 * 6.25);
    QCOMPARE(range(2, TrendSeries::Offset).mean(), 12 * 6.25);
    QVERIFY(!range(2, TrendSeries::Offset).joinsPrevious);
    QVERIFY(columns[2].joinsPrevious && range(2, TrendSeries::Dac).joinsPrevious);
}

void TestTrendStore::fractionalFrequencies_data() {
    // Lines as "state:timestamp:counts above nominal"; expected values in counts, "n" for NaN.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one window each") << QStringList{"L:1:1", "L:2:-2", "L:3:0"} << "1 -2 0";
    QTest::newRow("the window after an adjustment is missing")
        << QStringList{"L:1:1", "L:3:2", "L:4:3"} << "1 n 2 3";
    QTest::newRow("holdover lines are gaps") << QStringList{"L:1:1", "H:2:0", "H:3:0", "U:4:5"} << "1 n n 5";
    QTest::newRow("a cleared timestamp is a break") << QStringList{"L:900:1", "L:1:2"} << "1 n 2";
    QTest::newRow("the timestamp wraps") << QStringList{"L:65535:1", "L:0:2", "L:2:3"} << "1 2 n 3";
    QTest::newRow("a repeated timestamp is a break") << QStringList{"L:5:1", "L:5:2"} << "1 n 2";
    QTest::newRow("windows missing between lines")
        << QStringList{"L:1:1", "L:4:2", "L:8:3", "L:9:4"} << "1 n n 2 n n n 3 4";
    QTest::newRow("a jump of more than a day is a break") << QStringList{"L:1:1", "L:5403:2"} << "1 n 2";
}

void TestTrendStore::fractionalFrequencies() {
    QFETCH(QStringList, lines);
    QFETCH(QString, expected);
    TrendStore store(64);
    qint64 t = kT0;
    for (const QString& line : lines) {
        const QStringList p = line.split(QLatin1Char(':'));
        store.append(t += kLine, fields(p[0].at(0).toLatin1(), 100, 26624 + p[2].toInt(), p[1].toInt()));
    }
    QStringList got;
    for (double y : store.fractionalFrequencies())
        got << (std::isnan(y) ? QStringLiteral("n") : QString::number(qRound(y * 160e6)));
    QCOMPARE(got.join(QLatin1Char(' ')), expected);
}

void TestTrendStore::samplesAsALogOfTheSameLines() {
    // The live stability and orvanel-stability on the log of the same run see the same samples:
    // gaps, settling windows, holdover, a cleared counter, a jump of more than a day and the wrap.
    QRandomGenerator random(20260101);
    TrendStore store(4000);
    QByteArray log;
    int stamp = 65000;
    qint64 t = kT0;
    for (int i = 0; i < 3000; ++i) {
        const int pick = random.bounded(1000);
        const bool adjusted = random.bounded(4) == 0;
        const char state = pick < 30 ? 'H' : 'L';
        const int frequency = 26624 + random.bounded(-40, 41);
        store.append(t += kLine, fields(state, 100, frequency, stamp));
        log += QStringLiteral("%1 .  0064 %2 F %3 0001 0000 %4 00\r\n")
                   .arg(QLatin1Char(state))
                   .arg(QLatin1Char(adjusted ? '+' : '.'))
                   .arg(frequency, 4, 16, QLatin1Char('0'))
                   .arg(stamp, 4, 16, QLatin1Char('0'))
                   .toUpper()
                   .toLatin1();
        const int step = pick == 999   ? 7000
                         : pick == 998 ? 65536 - 20
                         : pick > 900  ? 2 + random.bounded(5)
                         : adjusted    ? 2
                                       : 1;
        stamp = (stamp + step) & 0xFFFF;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(log);
    file.close();
    const analysis::FrequencyData data = analysis::readFrequencyData(path, {});

    // The reader's series begins and ends with a sample; the store's begins with the first line.
    std::vector<double> live = store.fractionalFrequencies();
    while (!live.empty() && std::isnan(live.front())) live.erase(live.begin());
    while (!live.empty() && std::isnan(live.back())) live.pop_back();
    QCOMPARE(live.size(), data.y.size());
    QVERIFY(data.breaks > 0 && data.missing > 0 && data.settling > 0 && data.holdover > 0);
    for (std::size_t i = 0; i < live.size(); ++i)
        QVERIFY2(std::isnan(live[i]) ? std::isnan(data.y[i]) : live[i] == data.y[i],
                 qPrintable(QString::number(i)));
}

QTEST_APPLESS_MAIN(TestTrendStore)
#include "test_trend_store.moc"
