// The one reader of the device's logs: each status line placed on its window, and what lies
// between two lines (the settling window, missing windows, a break), whatever blocks it comes in.
#include <QtTest>
#include <string>
#include <vector>

#include "device/status_log.h"

using namespace orvanel;

namespace {
// A status line of the given FLL state, frequency change and timestamp, with CR LF.
std::string line(char state, char change, int stamp) {
    // Room for 36 characters, CR, LF and the closing NUL, 39 in all. That holds for stamps up to
    // 0xFFFF, which fill exactly four digits.
    char text[40];
    std::snprintf(text, sizeof text, "%c .  1A2B %c C 6801 0003 7FFF %04X 05\r\n", state, change, stamp);
    return text;
}

// What the reader told, in one string: "w0 w2(S1) w3 ..." for lines on windows and the gaps before them.
struct Told {
    std::string text;
    std::vector<bool> holdover;
    // The gap's kind is used as an index: S for a settling window, M for missing windows, B for a
    // break. The letters must keep the order of the enumerators.
    void gap(const StatusLogGap& g) {
        const char kinds[] = {'S', 'M', 'B'};
        text += "(" + std::string(1, kinds[g.kind]) + std::to_string(g.count) + ")";
    }
    void line(const StatusLogLine& l) {
        // A blank separates two lines only when no gap lies between them, hence "w0(S1)w2 w3".
        if (!text.empty() && text.back() != ')') text += ' ';
        text += "w" + std::to_string(l.window);
        holdover.push_back(l.holdover());
    }
};

// A false from feed() ends the reading early, as Ctrl-Z does; finish() is called either way.
Told readWhole(const std::string& log, std::size_t block) {
    Told told;
    StatusLogReader reader;
    for (std::size_t at = 0; at < log.size(); at += block)
        if (!reader.feed(log.data() + at, std::min(block, log.size() - at), told)) break;
    reader.finish(told);
    return told;
}
}  // namespace

class TestStatusLog : public QObject {
    Q_OBJECT
private slots:
    void placement_data();
    void placement();
    void holdoverMarked();
    void refused_data();
    void refused();
};

// The first line is on window 0, and the step between two timestamps gives the place of the next.
// A step of 1 leaves no gap; a step of n leaves n - 1 windows between the lines, which the rows
// sort into settling, missing or a break.
void TestStatusLog::placement_data() {
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QByteArray>("told");
    const auto L = [](char change, int stamp) { return line('L', change, stamp); };
    QTest::newRow("one window apart")
        << QByteArray((L('.', 1) + L('.', 2) + L('.', 3)).c_str()) << QByteArray("w0 w1 w2");
    // From 1 to 3 one window is skipped, and the + on the first line explains it as settling.
    QTest::newRow("settling after an adjustment")
        << QByteArray((L('+', 1) + L('.', 3) + L('.', 4)).c_str()) << QByteArray("w0(S1)w2 w3");
    QTest::newRow("two missing without an adjustment")
        << QByteArray((L('.', 1) + L('.', 4)).c_str()) << QByteArray("w0(M2)w3");
    // Two windows are skipped. The adjustment would explain one, yet both count as missing.
    QTest::newRow("three after an adjustment are missing")
        << QByteArray((L('-', 1) + L('.', 4)).c_str()) << QByteArray("w0(M2)w3");
    // Steps are taken modulo 65536, so FFFF to 0 is a step of 1.
    QTest::newRow("timestamp wraps") << QByteArray((L('.', 0xFFFF) + L('.', 0)).c_str())
                                     << QByteArray("w0 w1");
    // From 10 back to 3 is a step of 65529 modulo 65536, too long for a gap. A break takes up one
    // window whatever its real length, so the next line is on window 2.
    QTest::newRow("timestamp back: a break")
        << QByteArray((L('.', 10) + L('.', 3) + L('.', 4)).c_str()) << QByteArray("w0(B1)w2 w3");
    // A step of 5401 leaves 5400 windows, the most that still count as missing; one more, in the
    // row below, is a break.
    QTest::newRow("a day of windows is a gap")
        << QByteArray((L('.', 100) + L('.', 100 + 5401)).c_str()) << QByteArray("w0(M5400)w5401");
    QTest::newRow("longer than a day is a break")
        << QByteArray((L('.', 100) + L('.', 100 + 5402)).c_str()) << QByteArray("w0(B1)w2");
    std::string lfOnly = L('.', 1) + L('.', 2);
    // Removes the first CR only, so the log mixes both line ends.
    lfOnly.erase(lfOnly.find('\r'), 1);
    QTest::newRow("LF alone, a blank line, Ctrl-Z ends")
        << QByteArray((lfOnly + "\r\n" + L('.', 3) + "\x1A" + "garbage").c_str()) << QByteArray("w0 w1 w2");
}

// The same windows however the log is cut into blocks.
void TestStatusLog::placement() {
    QFETCH(QByteArray, log);
    QFETCH(QByteArray, told);
    // Single bytes, a size that drifts against the 38 bytes of a line, and the whole log at once.
    for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{1 << 16}})
        QCOMPARE(QByteArray(readWhole(log.toStdString(), block).text.c_str()), told);
}

void TestStatusLog::holdoverMarked() {
    const Told told = readWhole(line('L', '.', 1) + line('H', '.', 2) + line('L', '.', 3), 64);
    QCOMPARE(told.holdover, (std::vector<bool>{false, true, false}));
    StatusLogReader reader;
    Told ignored;
    // The adjustment on the last line adds no settling window behind it: two lines, two windows.
    const std::string log = line('H', '.', 1) + line('H', '+', 2);
    reader.feed(log.data(), log.size(), ignored);
    reader.finish(ignored);
    QCOMPARE(reader.counts().holdover, std::int64_t{2});
    QCOMPARE(reader.windows(), std::int64_t{2});
}

void TestStatusLog::refused_data() {
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<qint64>("lineNumber");
    QTest::newRow("not a status line") << QByteArray((line('L', '.', 1) + "hello\r\n").c_str()) << qint64(2);
    QTest::newRow("bad FLL state") << QByteArray(line('X', '.', 1).c_str()) << qint64(1);
    // A step of 0 is refused and not taken for a full turn of 65536 windows.
    QTest::newRow("timestamp repeats")
        << QByteArray((line('L', '.', 5) + line('L', '.', 5)).c_str()) << qint64(2);
    QTest::newRow("line too long") << QByteArray((std::string(70, 'L') + "\r\n").c_str()) << qint64(1);
}

void TestStatusLog::refused() {
    QFETCH(QByteArray, log);
    QFETCH(qint64, lineNumber);
    try {
        // Blocks of 3 bytes spread each line over many calls, and the line number, counted from 1,
        // must still be right.
        readWhole(log.toStdString(), 3);
        QFAIL("a log that is no log was read");
    } catch (const StatusLogError& e) {
        QCOMPARE(e.line(), lineNumber);
    }
}

QTEST_APPLESS_MAIN(TestStatusLog)
#include "test_status_log.moc"
