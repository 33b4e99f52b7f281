// The bytes of every command the program sends, compared byte for byte.
#include <QtTest>

#include "device/commands.h"

using namespace orvanel;

// Checks the command set from both sides: the first table pins the bytes of the constants and of
// parameterCommand, the second what isCommand accepts and refuses. Qt Test runs each test once per
// row of the _data slot that shares its name.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void commandBytes_data();
    void commandBytes();
    // What the recorder's share lets through to the device: exactly one command of the set.
    void isCommand_data();
    void isCommand();
};

void TestCommands::commandBytes_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("enable") << commands::kEnableFll << QByteArray("45 0D 0A");
    QTest::newRow("disable") << commands::kDisableFll << QByteArray("44 0D 0A");
    // The argument is the two characters 0 and 1 (or 2), not a byte of value 1.
    QTest::newRow("voting") << commands::kVoting << QByteArray("4D 30 31 0D 0A");
    QTest::newRow("summing") << commands::kSumming << QByteArray("4D 30 32 0D 0A");
    QTest::newRow("slope positive") << commands::kSlopePositive << QByteArray("58 30 31 0D 0A");
    QTest::newRow("slope negative") << commands::kSlopeNegative << QByteArray("58 30 32 0D 0A");
    QTest::newRow("output always") << commands::kOutputAlways << QByteArray("4F 30 31 0D 0A");
    QTest::newRow("output if locked") << commands::kOutputIfLocked << QByteArray("4F 30 32 0D 0A");
    QTest::newRow("clear alarms") << commands::kClearAlarms << QByteArray("41 0D 0A");
    QTest::newRow("clear timestamp") << commands::kClearTimestamp << QByteArray("43 0D 0A");
    QTest::newRow("read back") << commands::kReadBack << QByteArray("50 0D 0A");
    // The one fixed command here that ends in LF without CR, so a terminator rule for all fixed
    // commands would get it wrong.
    QTest::newRow("read back short") << commands::kReadBackShort << QByteArray("50 0A");
    // Parameter commands: letter, upper-case hex padded with zeros, a lone LF.
    QTest::newRow("F 255") << commands::parameterCommand('F', 255, 2) << QByteArray("46 46 46 0A");
    QTest::newRow("L 10") << commands::parameterCommand('L', 10, 2) << QByteArray("4C 30 41 0A");
    QTest::newRow("H 1") << commands::parameterCommand('H', 1, 2) << QByteArray("48 30 31 0A");
    QTest::newRow("W 16") << commands::parameterCommand('W', 16, 2) << QByteArray("57 31 30 0A");
    QTest::newRow("N 171") << commands::parameterCommand('N', 171, 2) << QByteArray("4E 41 42 0A");
    QTest::newRow("S 1") << commands::parameterCommand('S', 1, 4) << QByteArray("53 30 30 30 31 0A");
    QTest::newRow("S 65535") << commands::parameterCommand('S', 65535, 4) << QByteArray("53 46 46 46 46 0A");
    // 0xABC has three hex digits, so a width of 4 puts one zero in front: S, 0, A, B, C, LF.
    QTest::newRow("S 2748") << commands::parameterCommand('S', 0xABC, 4) << QByteArray("53 30 41 42 43 0A");
    QTest::newRow("T 0") << commands::parameterCommand('T', 0, 4) << QByteArray("54 30 30 30 30 0A");
    QTest::newRow("T 1023") << commands::parameterCommand('T', 1023, 4) << QByteArray("54 30 33 46 46 0A");
}

void TestCommands::commandBytes() {
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, hex);
    // toHex(' ') gives lower-case pairs with a space between them, so E CR LF becomes "45 0d 0a"
    // and needs toUpper to match the table.
    QCOMPARE(command.toHex(' ').toUpper(), hex);
}

void TestCommands::isCommand_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("command");
    // The first two rows are markers for the loops in isCommand(); their bytes are not tested as a
    // command.
    QTest::newRow("every fixed command") << QByteArray() << true;  // checked in the test itself
    QTest::newRow("every parameter command at its bounds") << QByteArray("bounds") << true;
    // One past the upper bound: 1024 is 0400 in hex, while 1023 (03FF) is accepted. S and F start
    // at 1, so their zero is refused, though T takes zero.
    QTest::newRow("T 1024") << QByteArray("T0400\n") << false;
    QTest::newRow("S 0") << QByteArray("S0000\n") << false;
    QTest::newRow("F 0") << QByteArray("F00\n") << false;
    QTest::newRow("lower-case hex") << QByteArray("Fff\n") << false;
    // 0FF is 255, which is in range for F, so the value alone is not enough: the digit count must
    // be exactly two.
    QTest::newRow("three digits") << QByteArray("F0FF\n") << false;
    QTest::newRow("CR LF on a parameter") << QByteArray("F10\r\n") << false;
    QTest::newRow("no terminator") << QByteArray("E") << false;
    QTest::newRow("LF alone on a fixed command") << QByteArray("E\n") << false;
    // Both halves are valid alone, so matching only the start of the bytes would let the second
    // command through.
    QTest::newRow("two commands") << QByteArray("E\r\nD\r\n") << false;
    QTest::newRow("unknown letter") << QByteArray("Z01\r\n") << false;
    QTest::newRow("M03") << QByteArray("M03\r\n") << false;
    QTest::newRow("a token line") << QByteArray("*token abc\r\n") << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("a lone LF") << QByteArray("\n") << false;
}

void TestCommands::isCommand() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, command);
    // The row named "empty" also has empty bytes, so the expected result is what tells it from the
    // marker row.
    if (bytes.isEmpty() && command) {
        for (const QByteArray& c :
             {commands::kEnableFll, commands::kDisableFll, commands::kVoting, commands::kSumming,
              commands::kSlopePositive, commands::kSlopeNegative, commands::kOutputAlways,
              commands::kOutputIfLocked, commands::kClearAlarms, commands::kClearTimestamp,
              commands::kReadBack, commands::kReadBackShort})
            QVERIFY2(commands::isCommand(c), c.constData());
        // Without this return the marker's empty bytes would reach the last comparison, which
        // would expect them to be a command.
        return;
    }
    if (bytes == "bounds") {
        // Feeds the builder's output to the check, so the two must agree on letter, width and
        // terminator: F with 1 goes in as "F01" and LF.
        for (const char letter : {'F', 'L', 'H', 'W', 'N'})
            for (const int value : {1, 255})
                QVERIFY(commands::isCommand(commands::parameterCommand(letter, value, 2)));
        for (const int value : {1, 65535})
            QVERIFY(commands::isCommand(commands::parameterCommand('S', value, 4)));
        // T's range includes zero, unlike that of the other letters.
        for (const int value : {0, 1023})
            QVERIFY(commands::isCommand(commands::parameterCommand('T', value, 4)));
        return;
    }
    QCOMPARE(commands::isCommand(bytes), command);
}

QTEST_GUILESS_MAIN(TestCommands)
#include "test_commands.moc"
