// The emulator's device model, command framing, scripts and options, in emulated time. The lines
// are read back with the program's own classification and decoding.
#include <QtTest>

#include "device/device_format.h"
#include "device/report_lines.h"
#include "sim/command_reader.h"
#include "sim/device_model.h"
#include "sim/options.h"
#include "sim/script.h"

using namespace orvanel;
using namespace orvanel::sim;

namespace {
// Joins the command reader to the device model as a serial line would, so a test can feed raw
// bytes and move emulated time. Time advances only when a test asks for it; feeding bytes by
// itself does not move the clock.
struct Session {
    explicit Session(const OscillatorConfig& config = {}) : model(config) {}
    // Feeds bytes as the device receives them; returns the replies.
    QByteArray feed(const QByteArray& bytes) {
        // One call may complete no command, one or several, and a part of a command may wait in
        // the reader for the next call. Replies are joined in command order, and a command without
        // a reply adds nothing.
        QByteArray replies;
        for (const Command& c : reader.feed(bytes))
            if (auto reply = model.execute(c)) replies += *reply;
        return replies;
    }
    // advanceTo takes an absolute emulated time, so the duration is added to the model's clock
    // here. Successive calls therefore continue where the last one stopped.
    std::vector<EmittedLine> runFor(double seconds) { return model.advanceTo(model.now() + seconds); }
    // The next status line (the loop may skip a window after an adjustment).
    QByteArray nextLine() {
        // Advances one window at a time, so the caller stops soon after the line it gets. After an
        // adjustment the next line takes two windows, so a single step could come back empty. If
        // three steps yield nothing, an empty array is returned.
        for (int i = 0; i < 3; ++i) {
            const auto lines = runFor(DeviceModel::kWindowSeconds);
            if (!lines.empty()) return lines.back().bytes;
        }
        return {};
    }
    ParameterLine parameters() { return ParameterLine(feed("P\n")); }
    DeviceModel model;
    CommandReader reader;
};

// Decodes each line before testing it, so callers state their condition in decoded values, not in
// byte positions.
int countOf(const std::vector<EmittedLine>& lines, const std::function<bool(const StatusLine&)>& test) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const EmittedLine& l) { return test(StatusLine(l.bytes)); }));
}
}  // namespace

// QtTest runs each private slot as a test, and a slot named with _data supplies the rows for the
// slot it is named after. A test must be declared here to run at all.
class TestSimModel : public QObject {
    Q_OBJECT
private slots:
    void acquiresLock_data();
    void acquiresLock();
    void sameSeedSameLines();
    void rails_data();
    void rails();
    void holdover();
    void parameterCommands_data();
    void parameterCommands();
    void fixedCommands();
    void votingTalliesSigns();
    void script_data();
    void script();
    void scriptErrors_data();
    void scriptErrors();
    void options_data();
    void options();
    void gatedCounterCountsThePhase();
    void linesFollowTheFieldTable();
};

void TestSimModel::acquiresLock_data() {
    QTest::addColumn<double>("offset");
    QTest::addColumn<quint64>("seed");
    // The casts matter: QtTest checks that a streamed value has exactly its column's type, so a
    // plain int would be refused in the quint64 column.
    QTest::newRow("defaults") << 150.0 << quint64(1);
    QTest::newRow("fast, other seed") << 300.0 << quint64(7);
    QTest::newRow("slow") << -250.0 << quint64(3);
    QTest::newRow("on frequency") << 0.0 << quint64(4);
}

// Every line is laid out and scheduled as the device does it, and the loop goes from unlocked
// through coarse and fine steps to lock within a few minutes.
void TestSimModel::acquiresLock() {
    QFETCH(double, offset);
    QFETCH(quint64, seed);
    OscillatorConfig config;
    config.offset = offset;
    config.seed = seed;
    Session s(config);
    const auto lines = s.model.advanceTo(1800);
    // Even if every line were followed by a 32 second gap, 1800 seconds would still hold 56 lines,
    // so the bound of 50 does not depend on how often the loop adjusts.
    QVERIFY(lines.size() > 50);

    // These starting values stand for a line before the first one, without adjustment at time 0.
    // So the first line is due at 16 seconds with timestamp 1, and must show DAC 8192 if it
    // reports no adjustment.
    double previousTime = 0;
    char previousChange = '.';
    int previousDac = 8192;
    int previousTimestamp = 0;
    int cycleSum = 0;
    double firstLock = -1;
    bool fineAfterCoarse = false;
    bool sawCoarse = false;
    for (const EmittedLine& e : lines) {
        const QByteArray& b = e.bytes;
        QCOMPARE(b.size(), kStatusLineLength);
        QCOMPARE(classifyLine(b), LineKind::Status);
        // The list counts columns from 1, hence the subtraction. Column 2, for example, is index
        // 1, the blank between the state and the alarm letter.
        for (int blank : {2, 4, 5, 10, 12, 14, 19, 24, 29, 34}) QCOMPARE(b[blank - 1], ' ');
        QCOMPARE(b[36], '\r');
        const StatusLine line(b);
        // 16 seconds after a line without adjustment, 32 after one with.
        QCOMPARE(e.time - previousTime, previousChange == '.' ? 16.0 : 32.0);
        // The timestamp counts windows, not lines, so the window skipped after an adjustment still
        // counts. If the line at 32 seconds with timestamp 2 adjusts, the next comes at 64 seconds
        // with timestamp 4.
        QCOMPARE(line.timestamp() - previousTimestamp, previousChange == '.' ? 1 : 2);
        // The reference stays present and the loop enabled throughout, so neither the holdover
        // letter nor the disabled letter may appear.
        QVERIFY(QByteArray("UL").contains(line.fllState()));
        QVERIFY(line.dacValue() >= 0 && line.dacValue() <= 16383);
        const int sample = line.sampledFrequency() - DeviceModel::kNominalCount;
        // The sum takes in the line's own sample before the comparison, and the line that adjusts
        // still shows the full sum. Differences of 3, -1, 2 and 1 must read 3, 2, 4 and 5; only
        // then does the sum restart.
        cycleSum += sample;
        QCOMPARE(line.accumulatedFrequencyDifference(), cycleSum);
        QVERIFY(line.sampleCounter() >= 1 && line.sampleCounter() <= 4);
        const char change = line.frequencyChange();
        if (change == '.') {
            QCOMPARE(line.changeType(), '.');
            QCOMPARE(line.dacValue(), previousDac);
        } else {
            // The session keeps the default S of 4, so an adjustment may come only on the fourth
            // sample.
            QCOMPARE(line.sampleCounter(), 4);
            // The letter must match how the DAC really moved since the previous line, as each line
            // shows the value after its own adjustment. Going from 8192 to 8128 must read "-", and
            // an adjustment that leaves the value alone reads "=".
            QCOMPARE(change, line.dacValue() > previousDac ? '+' : line.dacValue() < previousDac ? '-' : '=');
            QVERIFY(QByteArray("CF").contains(line.changeType()));
            if (line.changeType() == 'C') sawCoarse = true;
            // A fine step counts only once a coarse one has been seen, which proves the order and
            // not just that both kinds occurred.
            if (line.changeType() == 'F' && sawCoarse) fineAfterCoarse = true;
            cycleSum = 0;
        }
        // Keeps the first lock only; -1 means none yet, so a run that never locks fails the check
        // on firstLock below.
        if (line.fllState() == 'L' && firstLock < 0) firstLock = e.time;
        previousTime = e.time;
        previousChange = change;
        previousDac = line.dacValue();
        previousTimestamp = line.timestamp();
    }
    QCOMPARE(StatusLine(lines.front().bytes).fllState(), 'U');
    // No A command was sent, so the power-up alarm must still be latched on the first line.
    QCOMPARE(StatusLine(lines.front().bytes).alarmLatch(), 'U');
    QVERIFY2(firstLock > 0 && firstLock <= 600, qPrintable(QString::number(firstLock)));
    // The row with offset 0 is left out, because a loop that starts near nominal need not take a
    // coarse step.
    if (std::abs(offset) > 64) QVERIFY(fineAfterCoarse);
    // Once locked, the oscillator stays within a few counts of nominal.
    const StatusLine last(lines.back().bytes);
    QVERIFY(std::abs(last.sampledFrequency() - DeviceModel::kNominalCount) <= 4);
}

void TestSimModel::sameSeedSameLines() {
    OscillatorConfig a;
    a.seed = 11;
    Session one(a), two(a);
    QByteArray first, second;
    for (const auto& l : one.model.advanceTo(600)) first += l.bytes;
    for (const auto& l : two.model.advanceTo(600)) second += l.bytes;
    QCOMPARE(first, second);
    // A different seed must change the lines; without this check, a model that ignored its seed
    // would pass the comparison above.
    a.seed = 12;
    Session other(a);
    QByteArray third;
    for (const auto& l : other.model.advanceTo(600)) third += l.bytes;
    QVERIFY(third != first);
}

// Alarm T goes with the DAC's top value 16383 and B with 0. The offset of 700 is out of reach
// because, as fixedCommands checks, DAC 0 lowers the count by 512, which would still leave 188
// counts.
void TestSimModel::rails_data() {
    QTest::addColumn<double>("offset");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<char>("alarm");
    QTest::addColumn<int>("dac");
    // X02 with a VCXO whose slope is positive steers the wrong way until the DAC rails.
    QTest::newRow("wrong slope, fast") << 150.0 << QByteArray("X02\r\n") << 'T' << 16383;
    QTest::newRow("wrong slope, slow") << -150.0 << QByteArray("X02\r\n") << 'B' << 0;
    // An offset the DAC's range cannot take out.
    QTest::newRow("too fast") << 700.0 << QByteArray() << 'B' << 0;
    QTest::newRow("too slow") << -700.0 << QByteArray() << 'T' << 16383;
}

void TestSimModel::rails() {
    QFETCH(double, offset);
    QFETCH(QByteArray, commands);
    QFETCH(char, alarm);
    QFETCH(int, dac);
    OscillatorConfig config;
    config.offset = offset;
    Session s(config);
    s.feed(commands);
    s.feed("A\r\n");  // the power-up alarm would hide nothing, but start clean
    const auto lines = s.model.advanceTo(1200);
    const StatusLine last(lines.back().bytes);
    QCOMPARE(last.alarmLatch(), alarm);
    QCOMPARE(last.dacValue(), dac);
    // A loop stuck at the end of its range must never claim lock.
    QCOMPARE(last.fllState(), 'U');
    // Pushing against the rail moves nothing: the adjustment reads "=".
    QVERIFY(countOf(lines, [&](const StatusLine& l) {
                // Both conditions are needed. The adjustment that first reaches the rail still
                // moves the DAC and reads "+" or "-"; only a later one, with nowhere to go, reads
                // "=" at that value.
                return l.dacValue() == dac && l.frequencyChange() == '=';
            }) >= 1);
    s.feed("A\r\n");
    // The latch clears on command even though the DAC was still at its limit on the last line
    // seen.
    QCOMPARE(StatusLine(s.nextLine()).alarmLatch(), '.');
}

void TestSimModel::holdover() {
    Session s;
    // Sets the holdover limit to four windows, short enough to expire within this test. A numeric
    // parameter ends in LF alone, whereas fixed commands such as A need CR LF.
    s.feed("W04\n");
    s.model.advanceTo(900);
    QCOMPARE(s.model.fllState(), 'L');
    // Clears the power-up alarm, so that an H seen later can only come from the holdover.
    s.feed("A\r\n");
    const int dac = s.model.dac();
    s.model.setReference(false);
    // Lines fall on multiples of 16 seconds. From 900 to 1004 that allows 912, 928, 944, 960, 976
    // and 992, which is six lines. The first may belong to the window already counting, which is
    // why only five holdover lines are required below.
    std::vector<EmittedLine> lines = s.runFor(6 * 16 + 8);
    QVERIFY(lines.size() >= 6);
    int expected = 0;
    for (const auto& e : lines) {
        const StatusLine l(e.bytes);
        if (l.fllState() != 'H') continue;  // the window that was counting when the reference went
        ++expected;
        QCOMPARE(l.holdoverCounter(), expected);
        // With no reference there is nothing to compare against, so the sample must read exactly
        // nominal and the DAC must hold the value it had before the loss.
        QCOMPARE(l.sampledFrequency(), DeviceModel::kNominalCount);
        QCOMPARE(l.dacValue(), dac);
        QCOMPARE(l.frequencyChange(), '.');
        // The alarm comes with the fourth holdover line, when the counter reaches W, and then
        // stays latched.
        QCOMPARE(l.alarmLatch(), expected >= 4 ? 'H' : '.');
    }
    QVERIFY(expected >= 5);
    s.model.setReference(true);
    const StatusLine back(s.nextLine());
    QCOMPARE(back.fllState(), 'U');  // the holdover expired: lock has to be won again
    QCOMPARE(back.holdoverCounter(), 0);
    QCOMPARE(back.sampleCounter(), 1);
    // The return of the reference does not clear the latch; that takes an A command.
    QCOMPARE(back.alarmLatch(), 'H');
    s.model.advanceTo(s.model.now() + 600);
    QCOMPARE(s.model.fllState(), 'L');

    // A short loss, shorter than W, resumes in lock.
    s.feed("A\r\n");
    s.model.setReference(false);
    // Any stretch of 40 seconds holds at most three line times 16 seconds apart, so the counter
    // stays below the limit of four and the lock can survive.
    s.runFor(40);
    QCOMPARE(s.model.fllState(), 'H');
    s.model.setReference(true);
    const StatusLine resumed(s.nextLine());
    QCOMPARE(resumed.fllState(), 'L');
    QCOMPARE(resumed.alarmLatch(), '.');
}

void TestSimModel::parameterCommands_data() {
    // Each chunk is fed in a separate call, so a row can cut a command at any byte and check that
    // the reader joins the pieces.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("report");  // the parameter report line afterwards
    // The report lists S, F, L, H, W, N, O, X and M in that order. The first six are hexadecimal,
    // so the 40 for F is 64; the last three are the flag codes 01 or 02.
    const QByteArray defaults = "S0004  40  10  20  10  02  02  01  02\r\n";
    using L = QList<QByteArray>;
    QTest::newRow("defaults") << L{} << defaults;
    QTest::newRow("S 1") << L{"S0001\n"} << QByteArray("S0001  40  10  20  10  02  02  01  02\r\n");
    QTest::newRow("S 65535") << L{"SFFFF\n"} << QByteArray("SFFFF  40  10  20  10  02  02  01  02\r\n");
    // In FFF the first F is the command letter and FF its value, so the report shows FF in the
    // second field.
    QTest::newRow("all six") << L{"S0ABC\nFFF\nL0A\nH01\nW7F\nN80\n"}
                             << QByteArray("S0ABC  FF  0A  01  7F  80  02  01  02\r\n");
    QTest::newRow("flags") << L{"O01\r\nX02\r\nM01\r\n"}
                           << QByteArray("S0004  40  10  20  10  02  01  02  01\r\n");
    QTest::newRow("flags back") << L{"O01\r\nX02\r\nM01\r\n", "O02\r\nX01\r\nM02\r\n"} << defaults;
    QTest::newRow("split anywhere") << L{"S", "0", "0", "0A", "\n", "M0", "1\r", "\n"}
                                    << QByteArray("S000A  40  10  20  10  02  02  01  01\r\n");
    QTest::newRow("S 0 out of range") << L{"S0000\n"} << defaults;
    QTest::newRow("F 0 out of range") << L{"F00\n"} << defaults;
    QTest::newRow("too many digits") << L{"S00001\nF100\n"} << defaults;
    QTest::newRow("too few digits") << L{"S001\nF1\n"} << defaults;
    QTest::newRow("lower-case hex") << L{"S00ff\nFff\n"} << defaults;
    QTest::newRow("lower-case letter") << L{"s0001\nf01\n"} << defaults;
    // The two endings are not interchangeable: a numeric parameter is refused with CR before LF,
    // and the next row shows a flag command refused without it.
    QTest::newRow("CR before LF") << L{"S0001\r\n"} << defaults;
    QTest::newRow("fixed without CR") << L{"M01\n"} << defaults;
    QTest::newRow("bad flag code") << L{"M03\r\nX00\r\nO1\r\n"} << defaults;
    QTest::newRow("unknown letters") << L{"Q\r\nZ0001\nR01\n"} << defaults;
    // The explicit length of 5 is needed because the text begins with a zero byte, where a plain
    // literal would end. The LF closes the stray line, so the following command is read normally.
    QTest::newRow("stray bytes then command") << L{QByteArray("\0\xff?!\n", 5), "S0002\n"}
                                              << QByteArray("S0002  40  10  20  10  02  02  01  02\r\n");
    // Unlike the row above, no LF separates the stray bytes from the command, so the whole line is
    // rejected.
    QTest::newRow("stray bytes before command") << L{"xxS0002\n"} << defaults;
    // The 200 bytes are dropped as one line that ends at the LF opening the second chunk. The
    // reader must then accept S0003, which shows it recovers from an overflow.
    QTest::newRow("overlong line") << L{QByteArray(200, 'S'), "\nS0003\n"}
                                   << QByteArray("S0003  40  10  20  10  02  02  01  02\r\n");
}

void TestSimModel::parameterCommands() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, report);
    Session s;
    // Setting commands are silent whether accepted or ignored, so only the P report below tells
    // what took effect.
    for (const QByteArray& c : chunks) QCOMPARE(s.feed(c), QByteArray());
    const QByteArray answer = s.feed("P\r\n");
    QCOMPARE(answer, report);
    QCOMPARE(classifyLine(answer), LineKind::Parameter);
    // A status line is 38 bytes with its LF at index 37. A parameter line is 39 bytes with CR at
    // that index, so the byte there tells the two kinds apart.
    QVERIFY(answer[37] != '\n');
    QCOMPARE(s.feed("P\n"), report);  // the short form answers alike
}

void TestSimModel::fixedCommands() {
    Session s;
    s.model.advanceTo(100);
    QCOMPARE(StatusLine(s.nextLine()).alarmLatch(), 'U');

    // T applies only while the loop is disabled.
    s.feed("T03FF\n");
    // T03FF would put the DAC at 1023 * 16 = 16368. The loop is still enabled here, so that value
    // must not appear.
    QVERIFY(s.model.dac() != 16368);
    s.feed("D\r\n");
    QCOMPARE(StatusLine(s.nextLine()).fllState(), 'D');
    s.feed("T03FF\n");
    QCOMPARE(StatusLine(s.nextLine()).dacValue(), 16368);
    // 0400 is hexadecimal for 1024, one more than the largest value T takes.
    s.feed("T0400\n");  // above 1023: ignored
    s.feed("T0000\n");
    s.nextLine();  // the window during which the DAC moved
    const StatusLine disabled(s.nextLine());
    QCOMPARE(disabled.dacValue(), 0);
    QCOMPARE(disabled.frequencyChange(), '.');
    // The offset of 150 less the 512 counts that DAC 0 takes away gives -362 from nominal, with 3
    // counts allowed for noise and drift.
    QVERIFY(std::abs(disabled.sampledFrequency() - DeviceModel::kNominalCount - (150 - 512)) <= 3);

    s.feed("A\r\n");
    QCOMPARE(StatusLine(s.nextLine()).alarmLatch(), '.');
    s.runFor(200);
    // Checks that the timestamp is well above 1 first, so that the 1 expected after C proves a
    // restart.
    QVERIFY(StatusLine(s.nextLine()).timestamp() > 5);
    s.feed("C\r\n");
    QCOMPARE(StatusLine(s.nextLine()).timestamp(), 1);

    s.feed("E\r\n");
    // Enabling starts the loop afresh: unlocked, and with the first sample of a new cycle.
    const StatusLine enabled(s.nextLine());
    QCOMPARE(enabled.fllState(), 'U');
    QCOMPARE(enabled.sampleCounter(), 1);

    // O changes nothing in the lines.
    Session plain, output;
    // Both sessions share the default seed, so any difference in the bytes compared below would
    // come from the O command.
    output.feed("O01\r\n");
    QByteArray a, b;
    for (const auto& l : plain.model.advanceTo(900)) a += l.bytes;
    for (const auto& l : output.model.advanceTo(900)) b += l.bytes;
    QCOMPARE(a, b);
}

// With M01 the accumulated field counts the signs of the samples instead of summing their sizes.
void TestSimModel::votingTalliesSigns() {
    OscillatorConfig config;
    config.offset = 3;  // small enough that samples of both signs occur
    config.noise = 2;
    Session s(config);
    // 0010 is hexadecimal, so 16 samples make up a cycle in place of the default 4.
    s.feed("M01\r\nS0010\n");
    const auto lines = s.model.advanceTo(3000);
    int tally = 0;
    bool sawBothSigns = false;
    int sign = 0;
    for (const auto& e : lines) {
        const StatusLine l(e.bytes);
        const int x = l.sampledFrequency() - DeviceModel::kNominalCount;
        // Adds 1, -1 or 0 whatever the size of the sample: differences of 3, -2, 0 and 5 must read
        // 1, 0, 0 and 1.
        tally += (x > 0) - (x < 0);
        QCOMPARE(l.accumulatedFrequencyDifference(), tally);
        // Compares with the last nonzero sample, so zeros in between do not hide a change of sign:
        // 3, 0, -2 counts as one. Without samples of both signs the tally could only ever grow one
        // way and the test would prove little.
        if (x != 0 && sign != 0 && (x > 0) != (sign > 0)) sawBothSigns = true;
        if (x != 0) sign = x;
        // Reset after the comparison, because the adjusting line still reports the tally that led
        // to it.
        if (l.frequencyChange() != '.') tally = 0;
    }
    QVERIFY(sawBothSigns);
    QCOMPARE(s.model.fllState(), 'L');
}

void TestSimModel::script_data() {
    // The rows wrap their text in QByteArray because QtTest streams a bare literal as a QString,
    // which this column would refuse.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("played");  // "ms:bytes in hex" or "ms:hangup"
    QTest::newRow("send and wait") << QByteArray("send AB\nwait 100\nsend C\n")
                                   << QStringList{"0:4142", "100:43"};
    // The backslashes are doubled for C++; the script itself holds \r\n\t\\\x00\xfF. The hex
    // digits may be of either case, and a zero byte must come through as data.
    QTest::newRow("escapes") << QByteArray("send \\r\\n\\t\\\\\\x00\\xfF\n") << QStringList{"0:0d0a095c00ff"};
    QTest::newRow("line adds CR LF") << QByteArray("line U U  2000\n")
                                     << QStringList{"0:552055202032303030 0d0a"};
    // Only the first blank after the keyword separates it from the text. The second one and the
    // trailing one are sent, hence 20 at both ends.
    QTest::newRow("text keeps its blanks") << QByteArray("send  a b \n") << QStringList{"0:2061206220"};
    QTest::newRow("comments, blanks, CR LF file")
        << QByteArray("# x\r\n\r\n   send A\r\n  # y\r\n") << QStringList{"0:41"};
    QTest::newRow("repeat") << QByteArray("repeat 3\nsend A\nwait 10\nend\nsend B\n")
                            << QStringList{"0:41", "10:41", "20:41", "30:42"};
    // Each send stays an action of its own even when several fall due at the same time, so six
    // entries appear at 0.
    QTest::newRow("nested repeat") << QByteArray("repeat 2\n repeat 2\n  send A\n end\n send B\nend\n")
                                   << QStringList{"0:41", "0:41", "0:42", "0:41", "0:41", "0:42"};
    QTest::newRow("repeat 0") << QByteArray("repeat 0\nsend A\nend\nsend B\n") << QStringList{"0:42"};
    QTest::newRow("fractional wait, hangup")
        << QByteArray("wait 2.5\nhangup\nsend A\n") << QStringList{"2.5:hangup", "2.5:41"};
}

void TestSimModel::script() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, played);
    QString error;
    auto script = Script::parse(text, error);
    QVERIFY2(script, qPrintable(error));
    ScriptPlayer player(*script);
    QStringList got;
    // The clock jumps straight to the next due time, so waits cost no real time. The limit of 1000
    // ms ends the loop for a script that would not finish.
    for (double now = 0; !player.finished() && now < 1000; now = *player.nextDue()) {
        for (const auto& a : player.runUntil(now))
            got << QString::number(now) + ":" +
                       (a.kind == ScriptPlayer::Action::Hangup ? QStringLiteral("hangup")
                                                               : QString(a.bytes.toHex()));
        // Leaves before the loop header reads nextDue, which is dereferenced there and needs an
        // action still to come.
        if (player.finished()) break;
    }
    // The expected hex may contain blanks for legibility, which toHex does not produce.
    for (QString& p : played) p.remove(' ');
    QCOMPARE(got, played);
}

void TestSimModel::scriptErrors_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown item") << QByteArray("send A\nsnd B\n") << "line 2: unknown item 'snd B'";
    QTest::newRow("wait without number") << QByteArray("wait\n") << "line 1: 'wait' needs milliseconds";
    QTest::newRow("negative wait") << QByteArray("wait -5\n") << "line 1: 'wait' needs milliseconds";
    QTest::newRow("bad escape") << QByteArray("\nsend \\q\n") << "line 2: unknown escape \\q";
    QTest::newRow("short hex escape") << QByteArray("send \\x4\n") << "line 1: \\x needs two hex digits";
    QTest::newRow("end alone") << QByteArray("end\n") << "line 1: 'end' without 'repeat'";
    // The error points to the repeat left open, not to the end of the text where the lack of an
    // end is noticed.
    QTest::newRow("repeat unclosed") << QByteArray("repeat 2\nsend A\n") << "line 1: 'repeat' without 'end'";
    QTest::newRow("repeat without count")
        << QByteArray("repeat x\nend\n") << "line 1: 'repeat' needs a count";
}

void TestSimModel::scriptErrors() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QString got;
    // Parsing must fail as a whole and leave its message in the string passed in.
    QVERIFY(!Script::parse(text, got));
    QCOMPARE(got, error);
}

void TestSimModel::options_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");  // empty: accepted
    QTest::newRow("none") << QStringList{} << "";
    // Mixes both spellings, a separate value and one joined by "=", and includes -20.5 to show
    // that a value may begin with a dash without being taken for an option.
    QTest::newRow("all") << QStringList{"--link",
                                        "/x/COM1",
                                        "--window-ms=100",
                                        "--seed",
                                        "5",
                                        "--offset",
                                        "-20.5",
                                        "--drift",
                                        "0",
                                        "--noise",
                                        "0",
                                        "--lose-reference-at",
                                        "100",
                                        "--restore-reference-at=200",
                                        "--record",
                                        "r",
                                        "--hangup-after",
                                        "0.5",
                                        "--replug-after",
                                        "1"}
                         << "";
    QTest::newRow("unknown") << QStringList{"--wndow-ms", "1"} << "unknown option '--wndow-ms'";
    QTest::newRow("missing value") << QStringList{"--seed"} << "missing value after '--seed'";
    QTest::newRow("zero window") << QStringList{"--window-ms", "0"}
                                 << "--window-ms needs a whole number of milliseconds above 0, not '0'";
    QTest::newRow("bad number") << QStringList{"--hangup-after", "soon"}
                                << "--hangup-after needs seconds, 0 or more, not 'soon'";
    QTest::newRow("negative noise") << QStringList{"--noise=-1"}
                                    << "--noise needs counts rms, 0 or more, not '-1'";
}

void TestSimModel::options() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QString got;
    const auto o = parseOptions(args, got);
    QCOMPARE(got, error);
    // A result and an error message exclude each other: the options exist exactly when no error
    // was reported.
    QCOMPARE(o.has_value(), error.isEmpty());
    // Only the row that sets everything is accepted with more than two arguments, so the values
    // can be checked here without a column for each.
    if (o && args.size() > 2) {
        QCOMPARE(o->link, QStringLiteral("/x/COM1"));
        QCOMPARE(o->windowMs, 100);
        QCOMPARE(o->oscillator.seed, quint64(5));
        QCOMPARE(o->oscillator.offset, -20.5);
        QCOMPARE(*o->restoreReferenceAt, 200.0);
        QCOMPARE(*o->hangupAfter, 0.5);
    }
}

void TestSimModel::gatedCounterCountsThePhase() {
    // An offset of 0.3 counts a window, the loop disabled, no noise: rounded on its own each
    // window counts 0, and the counts lose 0.3 a window (white FM, the phase lost); a gated
    // counter counts 0 or 1 so that what it counted never strays a whole count from the true
    // cycles (phase noise, the phase kept). The edges' jitter keeps it within a few counts.
    for (const double jitter : {0.0, 0.3})
        for (const bool gated : {false, true}) {
            OscillatorConfig config;
            config.offset = 0.3;
            // Drift and wander are switched off so that the true offset stays exactly 0.3, the
            // figure subtracted for each window below.
            config.drift = 0;
            config.wander = 0;
            config.noise = jitter;
            config.gatedCounter = gated;
            Session s(config);
            // An enabled loop would steer the offset away, and its adjustments would skip windows;
            // disabled, it gives one line for every window.
            s.feed("D\r\n");
            s.nextLine();
            double error = 0, largest = 0;
            for (int w = 0; w < 1000; ++w) {
                const StatusLine line(s.nextLine());
                // Rounded counts of 0 add -0.3 each time and reach about -300 after 1000 windows,
                // past the limit of 250. Gated counts of 0, 0, 0, 1 give -0.3, -0.6, -0.9 and
                // -0.2, so the sum stays under one count.
                error += line.sampledFrequency() - DeviceModel::kNominalCount - 0.3;
                largest = std::max(largest, std::fabs(error));
            }
            qInfo("jitter %.1f, %s: cumulative count error at most %.2f", jitter, gated ? "gated" : "rounded",
                  largest);
            // The rounded counter with jitter has no limit to meet; its result is only logged.
            if (gated)
                QVERIFY(largest < (jitter > 0 ? 3 : 1));
            else if (jitter == 0)
                QVERIFY(largest > 250);
        }
    // The option that asks for it.
    QString error;
    QVERIFY(parseOptions({QStringLiteral("--gated-counter")}, error)->oscillator.gatedCounter);
    QVERIFY(!parseOptions({}, error)->oscillator.gatedCounter);
}

// Every line the emulator sends, through locking, rails, holdover, a disabled loop and a read-back,
// is the device's layout: its fields at the places every reader takes them from, blanks between,
// the letters of each field's table, and the bytes the device itself writes for those values.
void TestSimModel::linesFollowTheFieldTable() {
    using namespace device_format;
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    // Marks the columns the fields occupy and requires a blank in all others before CR LF. Column
    // 0 is exempt because the parameter line begins with its letter S there. The test macros
    // return on failure, so they leave only this lambda, and it must return void.
    const auto check = [&](const QByteArray& bytes, const auto& fields, int length) {
        QCOMPARE(bytes.size(), length);
        QVERIFY(bytes.endsWith("\r\n"));
        QByteArray covered(length - 2, ' ');
        for (const Field& f : fields)
            for (int i = f.at; i < f.end(); ++i) covered[i] = 'x';
        for (int i = 0; i < length - 2; ++i)
            if (covered[i] == ' ') QVERIFY2(bytes[i] == ' ' || i == 0, bytes.constData());
    };
    // Collects the letters met in the state, alarm, change and change type fields, in that order,
    // to check at the end how much the scenes covered.
    QSet<char> seen[4];
    int lines = 0, reports = 0;
    const auto statusOk = [&](const QByteArray& bytes) {
        check(bytes, kStatusFields, device_format::kStatusLineLength);
        QCOMPARE(classify(bytes.constData(), std::size_t(bytes.size())), LineKind::Status);
        const StatusLine line(bytes);
        QVERIFY(letterOf(kFllStates, line.fllState()));
        QVERIFY(letterOf(kAlarmLatches, line.alarmLatch()));
        QVERIFY(letterOf(kFrequencyChanges, line.frequencyChange()));
        QVERIFY(letterOf(kChangeTypes, line.changeType()));
        seen[0] << line.fllState();
        seen[1] << line.alarmLatch();
        seen[2] << line.frequencyChange();
        seen[3] << line.changeType();
        for (const Field& f : {kDacValue, kSampledFrequency, kSampleCounter, kAccumulatedDifference,
                               kTimestamp, kHoldoverCounter})
            for (int i = f.at; i < f.end(); ++i) QVERIFY2(isHex(bytes[i]), bytes.constData());
        // The layout the device's documentation gives, written out by hand.
        char expected[64];
        // Rebuilds the line from the decoded values, so a field read from the wrong place shows up
        // as a difference. The mask keeps a negative sum to four digits: -2 prints as FFFE.
        std::snprintf(expected, sizeof expected, "%c %c  %04X %c %c %04X %04X %04X %04X %02X\r\n",
                      line.fllState(), line.alarmLatch(), line.dacValue(), line.frequencyChange(),
                      line.changeType(), line.sampledFrequency(), line.sampleCounter(),
                      line.accumulatedFrequencyDifference() & 0xFFFF, line.timestamp(),
                      line.holdoverCounter());
        QCOMPARE(bytes, QByteArray(expected));
        // Reached only if the checks written directly in this lambda passed, so the totals at the
        // end also show that lines got this far.
        ++lines;
    };
    const auto reportOk = [&](const QByteArray& bytes) {
        check(bytes,
              std::array<Field, 9>{kParameterS, kParameterF, kParameterL, kParameterH, kParameterW,
                                   kParameterN, kParameterO, kParameterX, kParameterM},
              device_format::kParameterLineLength);
        QCOMPARE(classify(bytes.constData(), std::size_t(bytes.size())), LineKind::Parameter);
        const ParameterLine p(bytes);
        char expected[64];
        std::snprintf(expected, sizeof expected, "S%04X  %02X  %02X  %02X  %02X  %02X  %s  %s  %s\r\n", p.S(),
                      p.F(), p.L(), p.H(), p.W(), p.N(), p.O().constData(), p.X().constData(),
                      p.M().constData());
        for (const QByteArray& code : {p.O(), p.X(), p.M()}) QVERIFY(code == "01" || code == "02");
        QCOMPARE(bytes, QByteArray(expected));
        ++reports;
    };
    OscillatorConfig config;
    config.offset = 700;  // beyond the DAC's reach: the loop rails
    Session s(config);
    // The steps share one session, so each begins where the last left the loop. D must precede
    // T0100, which is ignored while the loop is enabled. Four of the five steps ask for one report
    // each, which gives the count of 4 below.
    for (const QByteArray& step : {QByteArray(), QByteArray("X02\r\nP\n"), QByteArray("A\r\nX01\r\nP\n"),
                                   QByteArray("D\r\nT0100\nP\n"), QByteArray("E\r\nM01\r\nO01\r\nP\n")}) {
        if (!step.isEmpty())
            for (const QByteArray& reply : {s.feed(step)})
                if (!reply.isEmpty()) reportOk(reply);
        for (const EmittedLine& l : s.runFor(800)) statusOk(l.bytes);
    }
    // A loop that locks, then loses its reference for longer than it may hold over.
    Session locking;
    locking.feed("W04\n");
    for (const EmittedLine& l : locking.runFor(900)) statusOk(l.bytes);
    locking.model.setReference(false);
    // 400 seconds is 25 windows, far beyond the four that W04 allows, so lines from before and
    // after the expiry are both checked.
    for (const EmittedLine& l : locking.runFor(400)) statusOk(l.bytes);
    // The scenes run 5 * 800 + 900 + 400 = 5300 seconds. Even at 32 seconds a line that is about
    // 165 lines, so 100 leaves room.
    QVERIFY(lines > 100);
    QCOMPARE(reports, 4);
    // The scenes reached every state and change, and alarms of each kind but one rail.
    QCOMPARE(seen[0].size(), int(kFllStates.size()));
    QVERIFY(seen[1].size() >= 3);
    // Every letter collected was already found in its table, so a set as large as the table means
    // that each letter occurred.
    QCOMPARE(seen[2].size(), int(kFrequencyChanges.size()));
    QCOMPARE(seen[3].size(), int(kChangeTypes.size()));
}

// Needs no display, as the macro sets up an application object without a GUI. The moc file is
// included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestSimModel)
#include "test_sim_model.moc"
