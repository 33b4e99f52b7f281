// A week at the device in a minute: the real program and the emulator, the adapter pulled and
// plugged back twice, exports onto a full disk (where this user may mount one), kills during Quit.
// Nothing logged that was not sent, nothing sent lost but the line under way at an unplug, every
// export's old file kept, the settings file never torn.
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "week_scene.h"

using namespace orvanel::e2e;

class TestWeek : public QObject {
    Q_OBJECT
private slots:
    void aWeekInAMinute();
};

void TestWeek::aWeekInAMinute() {
    QTemporaryDir mountPoint;
    WeekOptions o;
    o.unplugs = 2;
    o.linesBetween = 5;
    o.windowMs = 1500;
    o.quitKills = 6;
    if (::geteuid() == 0) o.fullDisk = mountPoint.filePath(QStringLiteral("disk"));
    const WeekFigures f = runWeekScene(o);
    qInfo().noquote() << describe(o, f);
    QVERIFY2(f.problems.isEmpty(), qPrintable(f.problems.join(QStringLiteral("; "))));

    QVERIFY(f.linesSent >= o.linesBetween * (o.unplugs + 1) / 2);
    QCOMPARE(f.linesNotSent, 0);
    QVERIFY(f.logInOrder);
    QVERIFY(f.linesMissing <= o.unplugs);
    QCOMPARE(f.portLost, o.unplugs);
    QCOMPARE(f.portBack, o.unplugs);
    QVERIFY(f.loggingStopped);
    QCOMPARE(f.exitCode, 0);
    if (f.exportsRun) {
        QCOMPARE(f.exportBoxes, 3);
        QCOMPARE(f.exportsKeptOld, 3);
        QCOMPARE(f.exportsLeftBehind, 0);
    }
    QCOMPARE(f.killsTorn, 0);
    QCOMPARE(f.killsOldKept + f.killsNewWritten, o.quitKills);
}

QTEST_GUILESS_MAIN(TestWeek)
#include "test_week.moc"
