// The emulator as a process on a real pseudo-terminal, read with the program's port component
// and its line classification and decoding. Under Wine the emulator runs on the Linux side (the
// line host starts it) and the Windows port component reads it through COM5; what reads the
// emulator's pseudo-terminal itself, signals it or measures it is the Linux suite's alone.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "device/TQCCom32.h"
#include "device/report_lines.h"
#include "platform/errors.h"
#include "support/emulator.h"
#include "support/pty_device.h"

using namespace orvanel;
using orvanel::test::Emulator;

Q_DECLARE_METATYPE(Emulator::Signal)

namespace {
// The emulator started with some options; stopped with SIGTERM when the test is done with it.
class Sim {
public:
    bool start(const QStringList& args) {
        if (qEnvironmentVariable("ORVANEL_SIM").isEmpty() || !emulator.start(args)) return false;
        slave = nextPath();
        return !slave.isEmpty();
    }
    // The next slave path printed (one at start, one at each replug).
    QString nextPath(int timeoutMs = 5000) { return emulator.nextLine(timeoutMs); }
    int stop(Emulator::Signal signal = Emulator::Signal::Term) { return emulator.stop(signal); }
    Emulator emulator;
    QString slave;
};

#ifndef Q_OS_WIN
// Plain POSIX end of the line, for what the port component hides (hangups, timing).
class Slave {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. O_NONBLOCK
    // lets readUntil() call read() without data waiting, which would otherwise block past its
    // timeout.
    explicit Slave(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~Slave() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    // QCOMPARE returns from this helper alone: a short write marks the test as failed, but the
    // calling test function runs on.
    void write(const QByteArray& b) { QCOMPARE(::write(m_fd, b.constData(), b.size()), b.size()); }
    // Reads until test(bytes) holds or timeoutMs pass; false also when the line hangs up.
    QByteArray readUntil(const std::function<bool(const QByteArray&)>& test, int timeoutMs) {
        // The bytes gathered so far are returned however the loop ends, so a caller that needs the
        // condition has to check the result again. Bytes read past the point where the condition
        // became true are included.
        QByteArray bytes;
        QElapsedTimer t;
        t.start();
        while (!test(bytes) && t.elapsed() < timeoutMs) {
            pollfd p{m_fd, POLLIN, 0};
            // Ten milliseconds at most, so the condition and the timeout are looked at again soon
            // even on a silent line.
            if (::poll(&p, 1, 10) < 0) break;
            char buffer[4096];
            // Tried whether or not poll() reported something; with nothing there it returns at
            // once with no bytes. Data goes before the hangup: POLLHUP counts only when the read
            // brought nothing, so what was sent just before the line dropped is still collected.
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0)
                bytes.append(buffer, n);
            else if (p.revents & POLLHUP)
                m_hungUp = true;
            if (m_hungUp) break;
        }
        return bytes;
    }
    // The condition never holds, so the whole time is spent reading unless the line hangs up. An
    // empty result shows that nothing was sent during that time.
    QByteArray readFor(int ms) {
        return readUntil([](const QByteArray&) { return false; }, ms);
    }
    bool waitForHangup(int timeoutMs) {
        // Bytes that arrive during the wait are read and thrown away; the condition looks at the
        // flag alone.
        readUntil([this](const QByteArray&) { return m_hungUp; }, timeoutMs);
        return m_hungUp;
    }

private:
    int m_fd;
    // Stays set once a hangup was seen; a descriptor is not used again after that, and a replug is
    // followed with a new Slave.
    bool m_hungUp = false;
};

#endif

// Each line keeps its LF, and an unfinished tail is left out: "ab\ncd" gives the single line
// "ab\n". The sizes of the lines therefore add up to the number of bytes consumed, which
// waitForLine() relies on.
QList<QByteArray> completeLines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype lf = bytes.indexOf('\n'); lf >= 0; lf = bytes.indexOf('\n', start)) {
        lines << bytes.mid(start, lf + 1 - start);
        start = lf + 1;
    }
    return lines;
}

// Whatever the emulator sends is a status or parameter report line that decodes in full.
QString checkLine(const QByteArray& line) {
    // An empty string means the line is good, otherwise the text says what is wrong with it, so
    // tests can compare with QString() and have the reason printed.
    try {
        switch (classifyLine(line)) {
            case LineKind::Status: {
                // The kind alone does not settle the length: two status lines run together also
                // classify as Status.
                if (line.size() != kStatusLineLength) return "status line of " + QString::number(line.size());
                const StatusLine s(line);
                // The values are discarded. The calls are made because a field that is not a
                // number throws ConvertError, which becomes the returned message below.
                s.dacValue(), s.sampledFrequency(), s.sampleCounter(), s.accumulatedFrequencyDifference(),
                    s.timestamp(), s.holdoverCounter();
                if (!QByteArray("LUDH").contains(s.fllState()) ||
                    !QByteArray("UBTH.").contains(s.alarmLatch()) ||
                    !QByteArray("+-=.").contains(s.frequencyChange()) ||
                    !QByteArray("CF.").contains(s.changeType()))
                    return "unknown letter in " + QString::fromLatin1(line);
                return {};
            }
            case LineKind::Parameter: {
                if (line.size() != kParameterLineLength)
                    return "report line of " + QString::number(line.size());
                const ParameterLine p(line);
                p.S(), p.F(), p.L(), p.H(), p.W(), p.N();
                return {};
            }
            case LineKind::Garbage:
                return "garbage: " + QString::fromLatin1(line.toHex(' '));
        }
    } catch (const ConvertError& e) {
        return e.message();
    }
    return {};
}

// A file that cannot be opened reads as empty, so a test can poll a recording that may not have
// been created yet.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A plain function, so that it can be passed by name to the standard algorithms.
bool isStatus(const QByteArray& line) {
    return classifyLine(line) == LineKind::Status;
}
}  // namespace

class TestSimPty : public QObject {
    Q_OBJECT
private slots:
    void commandsThroughThePortComponent();
#ifndef Q_OS_WIN
    void lostWhileNobodyListens();
    void scriptReplaysBytes();
    void hangup();
    void replug();
    void scriptGoesOnWhileUnplugged();
    void stopsCleanly_data();
    void stopsCleanly();
    void referenceLoss_data();
    void referenceLoss();
    void refusedStarts_data();
    void refusedStarts();
#endif
    void help();

private:
    // Lines read through the port component until one satisfies test; every line is checked.
    QByteArray waitForLine(TQCCom32& com, const std::function<bool(const QByteArray&)>& test,
                           int timeoutMs = 5000);
    // Bytes received but not yet handed out as lines. They are kept between calls, so lines that
    // came in the same read as a match are still there for the next wait.
    QByteArray m_pending;
    // Collects the commands in the order they were sent, for comparison with the emulator's
    // recording.
    QByteArray m_allWritten;
};

QByteArray TestSimPty::waitForLine(TQCCom32& com, const std::function<bool(const QByteArray&)>& test,
                                   int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        m_pending += com.ReadAvailable();
        const QList<QByteArray> lines = completeLines(m_pending);
        for (const QByteArray& line : lines) {
            // Taken off before the line is judged, so on return the buffer begins with the line
            // after it.
            m_pending.remove(0, line.size());
            const QString problem = checkLine(line);
            if (!problem.isEmpty()) {
                // A bad line ends the wait with the same empty result as a timeout; the warning in
                // the test log tells the two apart.
                qWarning("%s", qPrintable(problem));
                return {};
            }
            if (test(line)) return line;
        }
        // Keeps Qt events running between reads, which a plain sleep would not.
        QTest::qWait(5);
    }
    return {};
}

void TestSimPty::commandsThroughThePortComponent() {
    test::PortsFolder ports;
    const QString record = ports.path() + "/../record.bin";  // where the emulator and the test both reach
    QFile::remove(record);
    Sim sim;
    QVERIFY(sim.start({"--window-ms", "100", "--link", ports.path() + "/COM5", "--record", record}));
#ifndef Q_OS_WIN
    QCOMPARE(QFileInfo(ports.path() + "/COM5").symLinkTarget(), sim.slave);
#endif

    TQCCom32 com;
    com.ShowErrors = false;
    com.setPort(5);
    QVERIFY(com.Open());
    const auto send = [&](const QByteArray& c) {
        m_allWritten += c;
        com.WriteString(c);
    };
    int seen = 0;
    QVERIFY(!waitForLine(com, [&](const QByteArray& l) { return isStatus(l) && ++seen == 3; }).isEmpty());

    send("D\r\n");
    QVERIFY(!waitForLine(com, [](const QByteArray& l) {
                 return isStatus(l) && StatusLine(l).fllState() == 'D';
             }).isEmpty());
    send("T03FF\n");
    const QByteArray tuned = waitForLine(
        com, [](const QByteArray& l) { return isStatus(l) && StatusLine(l).dacValue() >= 16368; });
    QVERIFY(!tuned.isEmpty());
    QCOMPARE(StatusLine(tuned).dacValue(), 16368);
    QCOMPARE(StatusLine::coarseDac(StatusLine(tuned).dacValue()), 1023);

    // The power-up alarm stays latched until it is cleared.
    QCOMPARE(StatusLine(tuned).alarmLatch(), 'U');
    send("A\r\n");
    QVERIFY(!waitForLine(com, [](const QByteArray& l) {
                 return isStatus(l) && StatusLine(l).alarmLatch() == '.';
             }).isEmpty());

    QVERIFY(!waitForLine(com, [](const QByteArray& l) {
                 return isStatus(l) && StatusLine(l).timestamp() >= 8;
             }).isEmpty());
    send("C\r\n");
    QVERIFY(!waitForLine(com, [](const QByteArray& l) {
                 return isStatus(l) && StatusLine(l).timestamp() <= 2;
             }).isEmpty());

    send("S0001\n");
    send("P\r\n");
    const QByteArray report = waitForLine(com, [](const QByteArray& l) { return !isStatus(l); });
    QCOMPARE(classifyLine(report), LineKind::Parameter);
    QCOMPARE(ParameterLine(report).S(), 1);
    send("FFF\nX02\r\n");
    send("P\n");
    const QByteArray shortForm = waitForLine(com, [](const QByteArray& l) { return !isStatus(l); });
    QCOMPARE(ParameterLine(shortForm).F(), 255);
    QCOMPARE(ParameterLine::choice(ParameterLine(shortForm).X()), 1);

    send("E\r\n");
    QVERIFY(!waitForLine(com, [](const QByteArray& l) {
                 return isStatus(l) && StatusLine(l).fllState() == 'U';
             }).isEmpty());

    // The recording holds exactly what was written, in order.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(record), m_allWritten, 5000);
    com.Close();
    QCOMPARE(sim.stop(), 0);
#ifndef Q_OS_WIN
    QVERIFY(!QFileInfo(ports.path() + "/COM5").isSymLink());
#endif
}

#ifndef Q_OS_WIN

void TestSimPty::lostWhileNobodyListens() {
    Sim sim;
    QVERIFY(sim.start({"--window-ms", "50"}));
    // Twenty windows with the port closed: the lines go nowhere and the emulator only sleeps.
    const double cpuBefore = sim.emulator.cpuSeconds();
    QTest::qSleep(1000);
    const double cpu = sim.emulator.cpuSeconds() - cpuBefore;
    QVERIFY2(cpu >= 0 && cpu < 0.3, qPrintable(QString::number(cpu)));

    Slave slave(sim.slave);
    QVERIFY(slave.ok());
    slave.write("P\r\n");  // written right at the open, it arrives
    const QByteArray bytes = slave.readUntil(
        [](const QByteArray& b) {
            const auto lines = completeLines(b);
            return std::any_of(lines.begin(), lines.end(), isStatus) &&
                   std::any_of(lines.begin(), lines.end(), [](const QByteArray& l) { return !isStatus(l); });
        },
        3000);
    const QList<QByteArray> lines = completeLines(bytes);
    QVERIFY2(lines.size() <= 4, bytes.constData());  // no backlog of the twenty windows
    for (const QByteArray& line : lines) QCOMPARE(checkLine(line), QString());
    QCOMPARE(ParameterLine(
                 *std::find_if(lines.begin(), lines.end(), [](const QByteArray& l) { return !isStatus(l); }))
                 .S(),
             4);
    const QByteArray status = *std::find_if(lines.begin(), lines.end(), isStatus);
    QVERIFY(StatusLine(status).timestamp() >= 15);  // the device kept counting all along
}

void TestSimPty::scriptReplaysBytes() {
    QTemporaryDir dir;
    const QString scriptPath = dir.filePath("play.txt");
    const QString record = dir.filePath("record.bin");
    QFile script(scriptPath);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The doubled backslashes put the escapes \r, \n and \x00 into the script as text, and the
    // emulator turns them into bytes. "send" adds nothing of its own, whereas "line" adds CR LF.
    // This is why the two pieces of the first line join up without a break.
    script.write(
        "# a line in two pieces\n"
        "send U U  2000 . . 68\n"
        "wait 400\n"
        "send 00 0001 0000 0001 00\\r\\n\n"
        "# two lines at once, garbage, a bad hex digit\n"
        "send L .  2000 . . 6800 0002 0000 0002 00\\r\\nL .  2000 . . 6800 0003 0000 0003 00\\r\\n\n"
        "send \\x00\\xffjunk\\r\\n\n"
        "line L .  2G00 . . 6800 0004 0000 0004 00\n"
        "# a parameter report line cut at 38 bytes\n"
        "send S0004  40  10  20  10  02  02  01  02\\r\n"
        "wait 100\n"
        "send \\n\n"
        "repeat 2\n"
        "  line H H  2000 . . 6800 0005 0000 0005 01\n"
        "end\n");
    script.close();
    Sim sim;
    QVERIFY(sim.start({"--script", scriptPath, "--record", record, "--window-ms", "50"}));
    Slave slave(sim.slave);
    QVERIFY(slave.ok());
    slave.write("P\r\n");  // recorded, but no model answers it

    const QByteArray first = slave.readUntil([](const QByteArray& b) { return !b.isEmpty(); }, 3000);
    // The junk piece is built with an explicit length of 8 because it starts with a zero byte,
    // where a plain string would end: two raw bytes, four letters, CR and LF.
    const QByteArray expected =
        "U U  2000 . . 68"
        "00 0001 0000 0001 00\r\n"
        "L .  2000 . . 6800 0002 0000 0002 00\r\nL .  2000 . . 6800 0003 0000 0003 00\r\n" +
        QByteArray("\0\xffjunk\r\n", 8) +
        "L .  2G00 . . 6800 0004 0000 0004 00\r\n"
        "S0004  40  10  20  10  02  02  01  02\r"
        "\n"
        "H H  2000 . . 6800 0005 0000 0005 01\r\n"
        "H H  2000 . . 6800 0005 0000 0005 01\r\n";
    // Counts both parts, since the first read may have taken more than the first piece; that case
    // then shows up in the comparison of first below.
    const QByteArray rest = slave.readUntil(
        [&](const QByteArray& b) { return first.size() + b.size() >= expected.size(); }, 3000);
    QCOMPARE(first, expected.left(16));  // the first piece came on its own
    QCOMPARE(first + rest, expected);
    // Four windows of 50 ms would bring status lines if the device model were running beside the
    // script.
    QCOMPARE(slave.readFor(200), QByteArray());

    // What the receive cycle makes of the pieces.
    const QList<QByteArray> lines = completeLines(expected);
    // The first piece has 16 bytes and no line end, so it is garbage until the rest arrives.
    QCOMPARE(classifyLine(expected.left(16)), LineKind::Garbage);
    // Two status lines delivered together still classify as Status.
    QCOMPARE(classifyLine(lines[1] + lines[2]), LineKind::Status);
    QCOMPARE(classifyLine(lines[3]), LineKind::Garbage);
    // Five characters, eight fields of four and the CR make 38 bytes. Without the LF this is
    // garbage; lines[5] is the same text with its LF and is a report.
    QCOMPARE(classifyLine(expected.mid(expected.indexOf("S0004"), 38)), LineKind::Garbage);
    QCOMPARE(classifyLine(lines[5]), LineKind::Parameter);
    try {
        // G is no hexadecimal digit. The error comes from decoding the field, and its message
        // shows the text with the $ prefix.
        StatusLine(lines[4]).dacValue();
        QFAIL("no conversion error");
    } catch (const ConvertError& e) {
        QCOMPARE(e.message(), QStringLiteral("'$2G00' is not a valid integer value"));
    }

    // The recording holds what was written to the emulator and nothing of what the script sent.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(record), QByteArray("P\r\n"), 3000);
}

void TestSimPty::hangup() {
    test::PortsFolder ports;
    const QString link = ports.path() + "/COM2";
    Sim sim;
    QVERIFY(sim.start({"--window-ms", "100", "--link", link, "--hangup-after", "1"}));
    Slave slave(sim.slave);
    QVERIFY(slave.ok());
    QVERIFY(slave.waitForHangup(5000));
    QCOMPARE(sim.emulator.waitExit(5000), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestSimPty::replug() {
    test::PortsFolder ports;
    const QString link = ports.path() + "/COM3";
    Sim sim;
    QVERIFY(
        sim.start({"--window-ms", "100", "--link", link, "--hangup-after", "1", "--replug-after", "0.3"}));
    {
        // The inner block closes the old end before the new path is opened.
        Slave slave(sim.slave);
        QVERIFY(slave.ok());
        QVERIFY(slave.waitForHangup(5000));
    }
    // A second path is printed at the replug, and the link has to point to it by then.
    const QString again = sim.nextPath();
    QVERIFY(!again.isEmpty());
    QCOMPARE(QFileInfo(link).symLinkTarget(), again);
    Slave slave(again);
    QVERIFY(slave.ok());
    const QByteArray bytes =
        slave.readUntil([](const QByteArray& b) { return !completeLines(b).isEmpty(); }, 3000);
    // The first line after the replug has to be whole. value(0) gives an empty line when none
    // came, where indexing an empty list would be invalid.
    QCOMPARE(checkLine(completeLines(bytes).value(0)), QString());
    QCOMPARE(sim.stop(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestSimPty::scriptGoesOnWhileUnplugged() {
    QTemporaryDir dir;
    QFile script(dir.filePath("play.txt"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Unplugged from 1.0 s to 1.6 s: B falls into the pause and is lost, C comes after it.
    script.write("send A\nwait 1300\nsend B\nwait 1000\nsend C\n");
    script.close();
    Sim sim;
    // The script's clock runs on through the pause: B is due at 1.3 s and C at 2.3 s, and the line
    // is back at 1.6 s.
    QVERIFY(sim.start({"--script", script.fileName(), "--hangup-after", "1", "--replug-after", "0.6"}));
    {
        Slave slave(sim.slave);
        QVERIFY(slave.ok());
        QCOMPARE(slave.readUntil([](const QByteArray& b) { return !b.isEmpty(); }, 3000), QByteArray("A"));
        QVERIFY(slave.waitForHangup(5000));
    }
    const QString again = sim.nextPath();
    QVERIFY(!again.isEmpty());
    Slave slave(again);
    QVERIFY(slave.ok());
    // A kept B would come first here, and a script started over would send A again.
    QCOMPARE(slave.readUntil([](const QByteArray& b) { return !b.isEmpty(); }, 3000), QByteArray("C"));
    QCOMPARE(sim.stop(), 0);
}

void TestSimPty::stopsCleanly_data() {
    QTest::addColumn<Emulator::Signal>("signal");
    QTest::addColumn<bool>("oldLink");
    QTest::newRow("SIGTERM") << Emulator::Signal::Term << false;
    QTest::newRow("SIGINT, replacing a link") << Emulator::Signal::Int << true;
    QTest::newRow("SIGHUP") << Emulator::Signal::Hup << false;
}

void TestSimPty::stopsCleanly() {
    QFETCH(Emulator::Signal, signal);
    QFETCH(bool, oldLink);
    QTemporaryDir dir;
    const QString link = dir.filePath("missing/folders/COM1");
    if (oldLink) {
        QVERIFY(QDir().mkpath(dir.filePath("missing/folders")));
        QVERIFY(QFile::link("/dev/null", link));
    }
    Sim sim;
    QVERIFY(sim.start({"--link", link}));
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.slave);
    QCOMPARE(sim.stop(signal), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestSimPty::referenceLoss_data() {
    QTest::addColumn<bool>("bySignal");
    // The same signal is sent twice: the first takes the reference away, the second brings it
    // back.
    QTest::newRow("SIGUSR1") << true;
    QTest::newRow("scripted times") << false;
}

void TestSimPty::referenceLoss() {
    QFETCH(bool, bySignal);
    Sim sim;
    if (bySignal) QVERIFY(sim.start({"--window-ms", "50"}));
    // Lost at the end of window 10, back at the end of window 20.
    else
        QVERIFY(
            sim.start({"--window-ms", "100", "--lose-reference-at", "160", "--restore-reference-at", "320"}));
    Slave slave(sim.slave);
    QVERIFY(slave.ok());
    QList<QByteArray> seen;
    const auto waitFor = [&](const std::function<bool(const StatusLine&)>& test) {
        QByteArray bytes = slave.readUntil(
            [&](const QByteArray& b) {
                const auto lines = completeLines(b);
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const QByteArray& l) { return test(StatusLine(l)); });
            },
            5000);
        const auto lines = completeLines(bytes);
        seen += lines;
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QByteArray& l) { return test(StatusLine(l)); });
    };
    if (bySignal) {
        QVERIFY(waitFor([](const StatusLine& l) { return l.fllState() != 'H'; }));
        sim.emulator.signal(Emulator::Signal::Usr1);
    }
    QVERIFY(waitFor([](const StatusLine& l) { return l.fllState() == 'H' && l.holdoverCounter() >= 2; }));
    if (bySignal) sim.emulator.signal(Emulator::Signal::Usr1);
    QVERIFY(waitFor([](const StatusLine& l) { return l.fllState() != 'H' && l.holdoverCounter() == 0; }));
    for (const QByteArray& l : seen) {
        QCOMPARE(checkLine(l), QString());
        const StatusLine line(l);
        QCOMPARE(line.holdoverCounter() > 0, line.fllState() == 'H');
        if (!bySignal) QCOMPARE(line.fllState() == 'H', line.timestamp() > 10 && line.timestamp() <= 20);
    }
    QCOMPARE(sim.stop(), 0);
}

void TestSimPty::refusedStarts_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // Status 2 stands for a command line that cannot be understood, status 1 for a well-formed one
    // whose file or link cannot be used.
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "unknown option '--bogus'";
    QTest::newRow("bad value") << QStringList{"--window-ms", "fast"} << 2 << "--window-ms needs";
    QTest::newRow("missing script") << QStringList{"--script", "/nonexistent/s.txt"} << 1 << "cannot read";
    // "@bad" and "@file" are replaced in refusedStarts(), because the temporary folder does not
    // exist yet when the rows are built.
    QTest::newRow("bad script") << QStringList{"--script", "@bad"} << 1 << "line 2: unknown item 'jump 3'";
    QTest::newRow("link over a file")
        << QStringList{"--link", "@file"} << 1 << "exists and is not a symbolic link";
}

void TestSimPty::refusedStarts() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QFile bad(dir.filePath("bad.txt"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("send A\njump 3\n");
    bad.close();
    QFile file(dir.filePath("COM1"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep");
    file.close();
    args.replaceInStrings("@bad", bad.fileName());
    args.replaceInStrings("@file", file.fileName());
    QProcess p;
    p.start(qEnvironmentVariable("ORVANEL_SIM"), args);
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), status);
    QVERIFY2(p.readAllStandardError().contains(message.toLocal8Bit()), qPrintable(message));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep"));
}

#endif

void TestSimPty::help() {
    QProcess p;
    p.start(qEnvironmentVariable("ORVANEL_SIM"), {"--help"});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray text = p.readAllStandardOutput();
    // The option is passed as the failure message, so a failing test names the one missing from
    // the help text.
    for (const char* option :
         {"--link", "--window-ms", "--seed", "--offset", "--drift", "--noise", "--lose-reference-at",
          "--restore-reference-at", "--record", "--script", "--hangup-after", "--replug-after", "--help"})
        QVERIFY2(text.contains(option), option);
}

QTEST_GUILESS_MAIN(TestSimPty)
#include "test_sim_pty.moc"
