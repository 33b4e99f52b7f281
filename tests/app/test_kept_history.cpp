// The trends and the event log kept across runs of the program: a restart puts the earlier run's
// lines before the new one's, not joined to them, and a file that is not one of ours is said in a
// box, left as it is, and not written in this run while the other file is kept.
#include <QtTest>
#include <algorithm>

#include "app/kept_history.h"
#include "app/live_views.h"
#include "monitor/program_fixture.h"
#include "platform/utc_time.h"
#include "support/files.h"

using namespace orvanel;
using namespace orvanel::test;

class TestKeptHistory : public QObject {
    Q_OBJECT
private slots:
    void restartPutsTheEarlierRunBefore();
    void foreignFileRefusedAndLeftAlone_data();
    void foreignFileRefusedAndLeftAlone();
};

void TestKeptHistory::restartPutsTheEarlierRunBefore() {
    ProgramFixture f;
    QVERIFY(f.showMonitor());
    QVERIFY(f.take(Status{}.bytes()));
    Status second;
    second.dac = "1F41";
    second.timestamp = "0003";
    QVERIFY(f.take(second.bytes()));
    f.program.reset();
    f.program = std::make_unique<Program>(testSerialBackend());
    QVERIFY(f.showMonitor());
    Status third;
    third.dac = "1F42";
    third.timestamp = "0004";
    QVERIFY(f.take(third.bytes()));
    const TrendStore& store = f.program->liveViews().trends();
    QCOMPARE(store.size(), 3);
    QCOMPARE(store.at(0).dac, 0x1F40);
    QCOMPARE(store.at(2).dac, 0x1F42);
    QVERIFY(!store.startsRun(1) && store.joinsPrevious(1));
    QVERIFY(store.startsRun(2) && !store.joinsPrevious(2));  // however close the runs were
    // The first run ended without its end event (no quit here): said at its last line's time.
    const auto& events = f.program->liveViews().events().lines();
    const auto ended = std::find_if(events.begin(), events.end(), [](const QString& line) {
        return line.contains(QLatin1String("Orvanel Tavelin stopped without ending"));
    });
    QVERIFY(ended != events.end());
    QVERIFY(ended->startsWith(QString::fromLatin1(formatUtcMs(store.at(1).timeMs))));
    QVERIFY(std::find_if(ended, events.end(), [](const QString& line) {
                return line.endsWith(QLatin1String(" started"));
            }) != events.end());
    QVERIFY(f.errors.messages.isEmpty());
}

void TestKeptHistory::foreignFileRefusedAndLeftAlone_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    const QString trends = QStringLiteral("Tavelin_Trends.txt"), events = QStringLiteral("Tavelin_Events.txt");
    QTest::newRow("trends, another program's") << trends << QByteArray("time,dac\r\n1,2\r\n")
                                                << "is no trend history of this program";
    QTest::newRow("trends, a line too long")
        << trends << QByteArray("Orvanel Tavelin trends 1\r\n") + QByteArray(60, 'x') + "\r\n"
        << "line 2 is longer than a trend line can be";
    QTest::newRow("trends, a bad line") << trends
                                        << QByteArray("Orvanel Tavelin trends 1\r\n2026-12-20T10:00:00.000Z L 1F40 6800 0001 0G\r\n")
                                        << "line 2 is no trend line";
    QTest::newRow("events, bare LF") << events << QByteArray("Orvanel Tavelin events 1\n2026-12-20T10:00:00.000Z x\n")
                                     << "does not end in CR LF";
    QTest::newRow("events, no time") << events << QByteArray("Orvanel Tavelin events 1\r\nyesterday Port lost\r\n")
                                     << "line 2 is no event line";
}

void TestKeptHistory::foreignFileRefusedAndLeftAlone() {
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    ProgramFixture f;
    f.program.reset();
    QFile::remove(QStringLiteral("Tavelin_Trends.txt"));
    QFile::remove(QStringLiteral("Tavelin_Events.txt"));
    QVERIFY(writeFile(file, text));
    f.program = std::make_unique<Program>(testSerialBackend());
    QTRY_COMPARE(f.errors.messages.size(), 1);
    const QString message = f.errors.messages.first();
    QVERIFY2(message.contains(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()) + QLatin1String(": ")) &&
                 message.contains(reason) && message.contains(QLatin1String("left as it is")),
             qPrintable(message));
    QVERIFY(f.showMonitor());
    QVERIFY(f.take(Status{}.bytes()));
    f.program.reset();
    QCOMPARE(readFile(file), text);
    // The other file is kept all the same.
    const QString other = file.contains(QLatin1String("Trends")) ? QStringLiteral("Tavelin_Events.txt")
                                                                   : QStringLiteral("Tavelin_Trends.txt");
    QVERIFY(readFile(other).startsWith("Orvanel Tavelin "));
    QVERIFY(readFile(other).count("\r\n") >= 2);
}

QTEST_MAIN(TestKeptHistory)
#include "test_kept_history.moc"
