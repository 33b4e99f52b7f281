// The bytes of every command the program sends, compared byte for byte.
#include <QtTest>

#include "device/commands.h"

using namespace orvanel;

// Qt Test finds the table through the _data suffix and calls commandBytes once for each of its
// rows. A command is held as raw bytes and expected as spaced hex, so a failure shows the line end
// and other control characters legibly.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void commandBytes_data();
    void commandBytes();
};

void TestCommands::commandBytes_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("hex");
    // A bare letter followed by CR LF: 45 is 'E', 0D 0A the line end.
    QTest::newRow("enable") << commands::kEnableFll << QByteArray("45 0D 0A");
    QTest::newRow("disable") << commands::kDisableFll << QByteArray("44 0D 0A");
    // The argument is the two characters 0 and 1 (or 2), not a byte of value 1.
    QTest::newRow("voting") << commands::kVoting << QByteArray("4D 30 31 0D 0A");
    // Differs from voting in one byte only, the second digit: 31 is '1', 32 is '2'.
    QTest::newRow("summing") << commands::kSumming << QByteArray("4D 30 32 0D 0A");
    QTest::newRow("slope positive") << commands::kSlopePositive << QByteArray("58 30 31 0D 0A");
    QTest::newRow("slope negative") << commands::kSlopeNegative << QByteArray("58 30 32 0D 0A");
    QTest::newRow("output always") << commands::kOutputAlways << QByteArray("4F 30 31 0D 0A");
    QTest::newRow("output if locked") << commands::kOutputIfLocked << QByteArray("4F 30 32 0D 0A");
    QTest::newRow("clear alarms") << commands::kClearAlarms << QByteArray("41 0D 0A");
    QTest::newRow("clear timestamp") << commands::kClearTimestamp << QByteArray("43 0D 0A");
    QTest::newRow("read back") << commands::kReadBack << QByteArray("50 0D 0A");
    // The same letter as the row above, but with LF alone, so the two constants must not be
    // merged.
    QTest::newRow("read back short") << commands::kReadBackShort << QByteArray("50 0A");
    // Parameter commands: letter, upper-case hex padded with zeros, a lone LF.
    QTest::newRow("F 255") << commands::parameterCommand('F', 255, 2) << QByteArray("46 46 46 0A");
    QTest::newRow("L 10") << commands::parameterCommand('L', 10, 2) << QByteArray("4C 30 41 0A");
    QTest::newRow("H 1") << commands::parameterCommand('H', 1, 2) << QByteArray("48 30 31 0A");
    QTest::newRow("W 16") << commands::parameterCommand('W', 16, 2) << QByteArray("57 31 30 0A");
    QTest::newRow("N 171") << commands::parameterCommand('N', 171, 2) << QByteArray("4E 41 42 0A");
    // The last argument is the number of hex digits, not of bytes: 1 in 4 digits is 0001, sent as
    // 30 30 30 31.
    QTest::newRow("S 1") << commands::parameterCommand('S', 1, 4) << QByteArray("53 30 30 30 31 0A");
    QTest::newRow("S 65535") << commands::parameterCommand('S', 65535, 4) << QByteArray("53 46 46 46 46 0A");
    // 0xABC has three hex digits and gets one zero in front: 0ABC, sent as 30 41 42 43.
    QTest::newRow("S 2748") << commands::parameterCommand('S', 0xABC, 4) << QByteArray("53 30 41 42 43 0A");
    QTest::newRow("T 0") << commands::parameterCommand('T', 0, 4) << QByteArray("54 30 30 30 30 0A");
    QTest::newRow("T 1023") << commands::parameterCommand('T', 1023, 4) << QByteArray("54 30 33 46 46 0A");
}

void TestCommands::commandBytes() {
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, hex);
    // toHex writes lower-case digits with a blank between the bytes; the table is in upper case.
    QCOMPARE(command.toHex(' ').toUpper(), hex);
}

QTEST_GUILESS_MAIN(TestCommands)
#include "test_commands.moc"
