// Days of status lines in one go: the receive cycle fed 100,000 lines through a pseudo-terminal,
// ticked as fast as the lines arrive, with logging on. Every line is logged byte for byte, the
// statistics count every line, and memory stays flat.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "logging/serial_log.h"
#include "monitor/program_fixture.h"
#include "platform/text_file.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
// Resident and peak memory of this process, in KiB.
long memoryKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

QByteArray statusLine(int n) {
    const char change = n % 5 == 0 ? '+' : '.';
    const QByteArray hex4 = QByteArray::number(n & 0xFFFF, 16).toUpper().rightJustified(4, '0');
    const QByteArray frequency = QByteArray::number(26624 + (n % 7) - 3, 16).toUpper().rightJustified(4, '0');
    return "L .  1F" + hex4.right(2) + ' ' + change + ' ' + (change == '.' ? '.' : 'F') + ' ' + frequency +
           " 0001 0000 " + hex4 + " 00\r\n";
}
}  // namespace

class TestLongRun : public QObject {
    Q_OBJECT
private slots:
    void hundredThousandLines();
};

void TestLongRun::hundredThousandLines() {
    const int lines = qEnvironmentVariableIntValue("ORVANEL_LONG_RUN_LINES") > 0
                          ? qEnvironmentVariableIntValue("ORVANEL_LONG_RUN_LINES")
                          : 100000;
    ProgramFixture fixture;
    QVERIFY(fixture.showMonitor());  // the test ticks
    TQCCom32& port = fixture.port();
    PtyDevice& device = fixture.device;
    QTemporaryDir dir;
    fixture.log().file().assign(dir.filePath(QStringLiteral("long.txt")));
    fixture.log().open(LogOpenMode::Create);
    QVERIFY(fixture.log().on());

    QByteArray expected;
    expected.reserve(static_cast<qsizetype>(lines) * 38);
    long residentAtTenth = 0;
    for (int n = 1; n <= lines; ++n) {
        const QByteArray line = statusLine(n);
        device.send(line);
        // Until the line is through the pseudo-terminal and the port has taken it in at its
        // notification; it takes microseconds, so no sleep. The event loop runs between ticks as
        // it does in the program (the notifications, painting, posted events).
        QElapsedTimer waited;
        waited.start();
        while (port.InCount() < line.size() && waited.elapsed() < 10000) QCoreApplication::processEvents();
        QVERIFY2(port.InCount() >= line.size(), qPrintable(QStringLiteral("line %1 did not arrive").arg(n)));
        Form_Terminal->Timer1_Process();
        expected += line;
        if (n == lines / 10) residentAtTenth = memoryKiB("VmRSS:");
    }
    const long resident = memoryKiB("VmRSS:");
    const long peak = memoryKiB("VmHWM:");
    Form1_Toolbar->Button5_Stop->click();
    QVERIFY(!fixture.log().on());

    QFile log(dir.filePath(QStringLiteral("long.txt")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    QCOMPARE(logged.size(), expected.size());
    QVERIFY(logged == expected);
    QCOMPARE(fixture.session().statistics().accumulated().count, static_cast<std::int64_t>(lines));
    QCOMPARE(Form_Terminal->Memo1->lines().size(), 100);
    QCOMPARE(Form_Terminal->Memo1->lines().last().toLatin1(), expected.right(38).left(36));
    QVERIFY(fixture.errors.messages.isEmpty());
    qInfo("%d lines: resident %ld KiB after a tenth, %ld KiB at the end, peak %ld KiB", lines,
          residentAtTenth, resident, peak);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer holds freed memory back for a while: resident memory grows
    QVERIFY2(resident - residentAtTenth < 16 * 1024, "memory grows with the lines received");
#endif
}

QTEST_MAIN(TestLongRun)
#include "test_long_run.moc"
