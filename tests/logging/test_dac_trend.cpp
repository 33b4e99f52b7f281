// Reading log files for the DAC plot: the line rules against the text file's, the DAC field and
// the plotted flag, the scale bounds, and the scratch copy with its two passes.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <csignal>

#include "platform/background_task.h"
#include "platform/errors.h"
#include "platform/text_file.h"
#include "records/dac_trend.h"
#include "support/files.h"

using namespace orvanel;

namespace {
QByteArray headText(const LogLineHead& h) {
    return QByteArray(h.bytes, h.size);
}

// The lines of a text as the plot sees them, fed in blocks of the given size.
QList<QByteArray> splitInBlocks(const QByteArray& text, int block) {
    QList<QByteArray> lines;
    LogLineSplitter splitter;
    auto onLine = [&](const LogLineHead& h) { lines << headText(h); };
    for (qsizetype at = 0; at < text.size() && !splitter.ended(); at += block)
        splitter.feed(text.constData() + at,
                      static_cast<std::size_t>(qMin<qsizetype>(block, text.size() - at)), onLine);
    // Hands over a last line that has no line end. It also yields the one empty line expected for
    // an empty text, for which feed() is never called.
    splitter.finish(onLine);
    return lines;
}

// The same text read line by line with the text file, the body run before the end is tested, as
// a log reads: a byte order mark at the start taken away, and an LF alone ending a line as a CR
// does.
QList<QByteArray> splitWithTextFile(const QString& path, QByteArray text) {
    if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
    // The test for a CR before an LF needs the text as it was. With two LFs in a row the first
    // becomes a CR, and in the changed text the second would pass for the LF of a CR LF: one line
    // end instead of two.
    const QByteArray original = text;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (original[i] == '\n' && (i == 0 || original[i - 1] != '\r')) text[i] = '\r';
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {"<cannot write>"};
    f.write(text);
    f.close();
    TextFile file;
    file.assign(path);
    file.reset();
    QList<QByteArray> lines;
    do {
        // Cut to kKept, as the splitter hands over only the head of a line; the row with 5000
        // characters has to compare equal too.
        lines << file.readLine().left(LogLineHead::kKept);
    } while (!file.eof());
    file.close();
    return lines;
}

// The fields the plot reads sit at fixed places: dac, four digits, at offset 5 and change at
// offset 10. With its CR LF the line is 38 bytes long, and the block sizes 37, 38 and 39 of
// lineRules() go around that.
QByteArray line(const char* dac, char change) {
    return QByteArray("L .  ") + dac + ' ' + change + " F 6800 0001 0000 0002 00\r\n";
}

// A QVERIFY that fails here leaves only this helper: the test is marked as failed, but its caller
// goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString convertMessage(const char* field) {
    return QStringLiteral("'$%1' is not a valid integer value").arg(field);
}
}  // namespace

// The copy tests write a log into a temporary folder, which is the current one while they run, and
// let ScratchCopy copy it under the relative name kScratchCopyName. The constructor makes the
// copy, firstPass() counts and finds the extremes, secondPass() or plottedValues() gives the
// values, and close() or the destructor removes the copy. The line rules, the DAC field and the
// bounds are tested without a copy.
class TestDacTrend : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lineRules_data();
    void lineRules();
    void lineRulesOnRandomText();
    void dacField_data();
    void dacField();
    void bounds_data();
    void bounds();
    void twoPasses();
    void secondPassInPartsReadsAsInOne();
    void firstPassStopsAtABadValue();
    void copyReplacesAPlantedLink();
    void copyThatFailsKeepsTheOldCopy_data();
    void copyThatFailsKeepsTheOldCopy();
    void copyThatDoesNotFit();
    void copyOfTheScratchCopyItself();
    void cancelledCopyStopsAndLeavesNothing();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};

// Qt Test runs this before every test function and every data row, so each of them starts in an
// empty folder, with no scratch copy left over from the one before.
void TestDacTrend::init() {
    m_previousDir = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QDir::setCurrent(m_dir->path());
}

void TestDacTrend::cleanup() {
    // Back out first: a folder that is a process's current one cannot be deleted on Windows.
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

void TestDacTrend::lineRules_data() {
    QTest::addColumn<QByteArray>("text");
    const QByteArray log = line("1F40", '+') + line("1F41", '.');
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("log lines") << log;
    QTest::newRow("no line end at the end") << log + "L .  0001";
    QTest::newRow("lone LF inside") << QByteArray("L .  00\n01 + x\r\nnext\r\n");
    QTest::newRow("lone LF after line end") << QByteArray("first\r\n\nsecond\r\n");
    QTest::newRow("CR without LF") << QByteArray("a\rb\rc");
    QTest::newRow("CR CR") << QByteArray("a\r\r\n\r");
    QTest::newRow("LF LF after CR") << QByteArray("a\r\n\n\nb");
    // The literal is in two pieces because a hex escape runs on over any hex digits that follow:
    // \x1A34 would be one escape.
    QTest::newRow("Ctrl-Z inside a line") << log + "L .  12\x1A" + "34 ignored\r\n";
    QTest::newRow("Ctrl-Z after a line end") << log + "\x1A" + log;
    QTest::newRow("Ctrl-Z first") << QByteArray("\x1A") + log;
    QTest::newRow("Ctrl-Z far into the text") << log.repeated(2000) + "L .  00\x1A" + log;
    QTest::newRow("empty lines") << QByteArray("\r\n\r\n");
    QTest::newRow("CR inside 36 characters") << QByteArray("L .  1F40 + F 6800\r0001 0000 0002 00\r\n") + log;
    QTest::newRow("long line") << QByteArray(5000, 'x') + "\r\n" + log;
    // As long as a full line with its CR LF, but the 38th byte is an X: a reader that steps on by
    // 38 bytes without looking would lose the first character of the next line.
    QTest::newRow("38 bytes without LF") << QByteArray("L .  1F40 + F 6800 0001 0000 0002 00\rX") + log;
    // A log copied through a tool that changed its line ends, or that put a byte order mark first.
    QByteArray lfOnly = log.repeated(3);
    lfOnly.replace("\r\n", "\n");
    QTest::newRow("LF alone ends each line") << lfOnly;
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF") + log;
    QTest::newRow("byte order mark, LF alone") << QByteArray("\xEF\xBB\xBF") + lfOnly;
    QTest::newRow("byte order mark alone") << QByteArray("\xEF\xBB\xBF");
    // Two of the mark's three bytes and then a log: they can be held back only until the next byte
    // shows that there is no mark, and then belong to the first line.
    QTest::newRow("a byte order mark's start") << QByteArray("\xEF\xBB") + log;
    QTest::newRow("byte order mark inside") << log + "\xEF\xBB\xBF" + log;
}

void TestDacTrend::lineRules() {
    QFETCH(QByteArray, text);
    const QList<QByteArray> expected = splitWithTextFile(m_dir->filePath("rules.txt"), text);
    // Blocks of 1 and 2 bytes cut through the byte order mark, and blocks of 1 part every CR from
    // its LF; 37, 38 and 39 go around the length of a log line; the last size holds each text
    // whole.
    for (int block : {1, 2, 3, 7, 37, 38, 39, 1 << 20})
        QVERIFY2(splitInBlocks(text, block) == expected,
                 qPrintable(QStringLiteral("blocks of %1").arg(block)));
}

void TestDacTrend::lineRulesOnRandomText() {
    // Texts made of the bytes the rules care about, against the text file's reading.
    QRandomGenerator random(20240611);
    const char alphabet[] = {'\r', '\n', '\r', '.', '0', 'F', ' ', 'L'};
    for (int round = 0; round < 300; ++round) {
        QByteArray text =
            random.bounded(4) == 0 ? QByteArray("\xEF\xBB\xBF").left(1 + random.bounded(3)) : QByteArray();
        const int size = random.bounded(200);
        for (int i = 0; i < size; ++i) {
            const int pick = random.bounded(100);
            // About 2 in 100 bytes are a Ctrl-Z. Many more would end nearly every text after a few
            // characters and leave the other rules untried.
            text += pick < 2 ? '\x1A' : alphabet[pick % 8];
        }
        const QList<QByteArray> expected = splitWithTextFile(m_dir->filePath("random.txt"), text);
        const int block = 1 + random.bounded(50);
        QVERIFY2(splitInBlocks(text, block) == expected, text.toPercentEncoding().constData());
    }
}

void TestDacTrend::dacField_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");  // -1: fails
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("plotted");
    QTest::newRow("upper case") << QByteArray("L .  1F3A + F 6800") << 0x1F3A << QString() << true;
    QTest::newRow("lower case") << QByteArray("L .  ab0f - C 6800") << 0xAB0F << QString() << true;
    // Offset 10 holds a dot, so the line is not plotted; its value is still read, as the extremes
    // take it in.
    QTest::newRow("no adjustment") << QByteArray("L .  FFFF . . 6800") << 0xFFFF << QString() << false;
    QTest::newRow("equal") << QByteArray("L .  0000 = F") << 0 << QString() << true;
    // Ends right before offset 10. A line too short to hold the flag counts as plotted.
    QTest::newRow("ten characters") << QByteArray("L .  0010 ") << 16 << QString() << true;
    // Fewer than four digits are read as they stand, so 12 is 0x12; the five-character row below
    // has none left and fails.
    QTest::newRow("seven characters") << QByteArray("L .  12") << 0x12 << QString() << true;
    QTest::newRow("six characters") << QByteArray("L .  7") << 7 << QString() << true;
    QTest::newRow("five characters") << QByteArray("L .  ") << -1 << convertMessage("") << true;
    QTest::newRow("empty") << QByteArray() << -1 << convertMessage("") << true;
    QTest::newRow("bad digit") << QByteArray("L .  1G3A + F") << -1 << convertMessage("1G3A") << true;
    QTest::newRow("blank in field") << QByteArray("L .  1F 3 + F") << -1 << convertMessage("1F 3") << true;
    QTest::newRow("sign") << QByteArray("L .  -001 + F") << -1 << convertMessage("-001") << true;
    QTest::newRow("short bad") << QByteArray("L .  1x") << -1 << convertMessage("1x") << true;
}

void TestDacTrend::dacField() {
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QFETCH(QString, message);
    QFETCH(bool, plotted);
    const LogLineHead head{text.constData(),
                           static_cast<int>(qMin<qsizetype>(text.size(), LogLineHead::kKept))};
    QCOMPARE(isPlotted(head), plotted);
    try {
        QCOMPARE(dacValue(head), value);
        // Catches a dacValue() that returns -1 in place of throwing: the comparison above would
        // pass then.
        QVERIFY(value >= 0);
    } catch (const ConvertError& e) {
        QVERIFY(value < 0);
        QCOMPARE(e.message(), message);
    }
}

void TestDacTrend::bounds_data() {
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    // The lower bound is the minimum times 0.9, rounded down. The upper is the maximum times 1.1,
    // rounded to the nearest whole number with halves going to the even one, plus 1. So 55 gives
    // 60.5, then 60, then 61, while 65 gives 71.5, then 72, then 73.
    QTest::newRow("max 55: 60.5 goes to 60") << 0 << 55 << 0 << 61;
    QTest::newRow("max 65: 71.5 goes to 72") << 0 << 65 << 0 << 73;
    QTest::newRow("max 66: 72.6 goes to 73") << 0 << 66 << 0 << 74;
    QTest::newRow("max 64: 70.4 goes to 70") << 0 << 64 << 0 << 71;
    QTest::newRow("min 10") << 10 << 10 << 9 << 12;
    QTest::newRow("min 11: 9.9 floors to 9") << 11 << 11 << 9 << 13;
    // The 1 that is added keeps the scale from shrinking to nothing when every value is 0.
    QTest::newRow("all zero") << 0 << 0 << 0 << 1;
    QTest::newRow("starting minimum") << 65000 << 65535 << 58500 << 72089;
    QTest::newRow("14-bit range") << 4096 << 16383 << 3686 << 18022;
}

void TestDacTrend::bounds() {
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, lower);
    QFETCH(int, upper);
    const DacBounds b = dacBounds(minimum, maximum);
    QCOMPARE(b.lower, lower);
    QCOMPARE(b.upper, upper);
}

void TestDacTrend::twoPasses() {
    // 7 lines, 3 of them without an adjustment; the extremes come from every line.
    const QByteArray log = line("1000", '+') + line("0FF0", '.') + line("1010", '-') + line("2000", '.') +
                           line("1008", '=') + line("0800", '.') + line("100c", '+');
    writeFile("chosen.txt", log);
    ScratchCopy scratch(QStringLiteral("chosen.txt"));
    const DacScan scan = scratch.firstPass();
    QCOMPARE(scan.count, 4);
    // Both extremes, 0800 and 2000, stand on lines with a dot, which the count leaves out: the
    // scale can reach beyond the plotted points.
    QCOMPARE(scan.minimum, 0x0800);
    QCOMPARE(scan.maximum, 0x2000);
    QList<int> values;
    scratch.secondPass([&](int v) { values << v; });
    QCOMPARE(values, (QList<int>{0x1000, 0x1010, 0x1008, 0x100C}));
    QCOMPARE(readFile(kScratchCopyName), log);
    scratch.close();
    QVERIFY(!QFileInfo::exists(kScratchCopyName));  // the plot is done with it
    QCOMPARE(readFile("chosen.txt"), log);

    // A file bigger than one block, its lines crossing the block edges.
    QByteArray big;
    QList<int> expected;
    for (int i = 0; i < 60000; ++i) {
        const QByteArray dac = QByteArray::number(i % 0x4000, 16).rightJustified(4, '0');
        big += line(dac.constData(), i % 3 ? '+' : '.');
        if (i % 3) expected << i % 0x4000;
    }
    writeFile("big.txt", big);
    ScratchCopy bigCopy(QStringLiteral("big.txt"));
    const DacScan bigScan = bigCopy.firstPass();
    QCOMPARE(bigScan.count, static_cast<int>(expected.size()));
    QCOMPARE(bigScan.minimum, 0);
    QCOMPARE(bigScan.maximum, 0x3FFF);
    values.clear();
    bigCopy.secondPass([&](int v) { values << v; });
    QCOMPARE(values, expected);
}

void TestDacTrend::secondPassInPartsReadsAsInOne() {
    // Logs of device lines, short lines, lone LFs and CRs, the odd empty line or bad digit and
    // Ctrl-Z: read in parts of a few bytes, side by side, the values (or the error) are those of
    // one reading from start to end.
    QRandomGenerator random(20261221);
    // plottedValues() has to return before the loop starts, so an error leaves its message alone
    // in the list, with no values before it. One list can therefore stand for either outcome.
    const auto outcome = [](ScratchCopy& copy, std::size_t partBytes) {
        QStringList text;
        try {
            for (const std::vector<int>& part : copy.plottedValues(partBytes))
                for (int v : part) text << QString::number(v);
        } catch (const Error& e) {
            text << e.message();
        }
        return text;
    };
    for (int round = 0; round < 200; ++round) {
        QByteArray log;
        const int lines = 1 + random.bounded(40);
        for (int i = 0; i < lines; ++i) {
            const QByteArray dac = QByteArray::number(random.bounded(0x10000), 16).rightJustified(4, '0');
            const int kind = random.bounded(100);
            if (kind < 70) log += line(dac.constData(), random.bounded(3) ? '+' : '.');
            else if (kind < 80) log += "L .  " + dac.left(2) + "\r\n";
            else if (kind < 88) log += "L .  " + dac + " +\n F\r";
            else if (kind < 93) log += line(dac.constData(), '-').replace("\r\n", "\r");
            else if (kind < 96) log += "\r\n";
            else if (kind < 98) log += line("00G0", '+');
            else log += '\x1A';
        }
        writeFile("parts.txt", log);
        ScratchCopy copy(QStringLiteral("parts.txt"));
        // A part size larger than any of these logs gives a single part, the reading that the
        // others are held against.
        const QStringList whole = outcome(copy, std::size_t(1) << 30);
        // With parts of 1 and 7 bytes a device line spans several parts and must still be read
        // exactly once; 40 is just over one such line, and 200 holds about five.
        for (std::size_t partBytes : {std::size_t(1), std::size_t(7), std::size_t(40), std::size_t(200)})
            QVERIFY2(outcome(copy, partBytes) == whole,
                     qPrintable(QString::number(partBytes) + ": " + QString::fromLatin1(log.toPercentEncoding())));
    }
}

void TestDacTrend::firstPassStopsAtABadValue() {
    writeFile("bad.txt", line("1000", '+') + line("10z0", '+') + line("1000", '+'));
    ScratchCopy scratch(QStringLiteral("bad.txt"));
    try {
        scratch.firstPass();
        QFAIL("no conversion error");
    } catch (const ConvertError& e) {
        // The conversion's own text with the place added: lines are counted from 1, and the file
        // named is the chosen one, not the copy.
        QCOMPARE(e.message(), convertMessage("10z0") + ".\nLine 2 of bad.txt");
    }
}

void TestDacTrend::copyReplacesAPlantedLink() {
    // Someone who shares the folder links the scratch name to a file of theirs.
    writeFile("victim.txt", "precious\r\n");
    QVERIFY(QFile::link(m_dir->filePath("victim.txt"), kScratchCopyName));
    writeFile("chosen.txt", line("1234", '+'));
    {
        ScratchCopy scratch(QStringLiteral("chosen.txt"));
        QCOMPARE(scratch.firstPass().maximum, 0x1234);
        QVERIFY(!QFileInfo(kScratchCopyName).isSymLink());
        QCOMPARE(readFile(kScratchCopyName), line("1234", '+'));
    }
    QCOMPARE(readFile("victim.txt"), QByteArray("precious\r\n"));
    // exists() follows links and is false for one that leads nowhere, so the link itself is asked
    // about separately.
    QVERIFY(!QFileInfo(kScratchCopyName).isSymLink() && !QFileInfo::exists(kScratchCopyName));

    // A link to where nothing is yet is not followed either.
    QVERIFY(QFile::link(m_dir->filePath("planted-target"), kScratchCopyName));
    {
        // Opening the name for writing would follow the link and create planted-target; the link
        // itself has to be replaced.
        ScratchCopy scratch(QStringLiteral("chosen.txt"));
        QCOMPARE(readFile(kScratchCopyName), line("1234", '+'));
    }
    QVERIFY(!QFile::exists("planted-target"));
}

void TestDacTrend::copyThatFailsKeepsTheOldCopy_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << QStringLiteral("folder") << QString::fromLocal8Bit(strerror(EISDIR));
#ifdef Q_OS_WIN
    // The system's own texts, as Windows words them for the user.
    QTest::newRow("missing") << QStringLiteral("missing.txt") << test::missingFileText();
    QTest::newRow("parent is a file") << QStringLiteral("chosen.txt/x.txt") << qt_error_string(ERROR_PATH_NOT_FOUND);
#else
    QTest::newRow("missing") << QStringLiteral("missing.txt") << test::missingFileText();
    // Opening a pipe for reading normally waits until someone opens it for writing, so a copy that
    // simply opened it would hang.
    QTest::newRow("named pipe") << QStringLiteral("pipe") << QStringLiteral("not a regular file");
    QTest::newRow("parent is a file")
        << QStringLiteral("chosen.txt/x.txt") << QString::fromLocal8Bit(strerror(ENOTDIR));
#endif
}

void TestDacTrend::copyThatFailsKeepsTheOldCopy() {
    QFETCH(QString, source);
    QFETCH(QString, reason);
    QVERIFY(QDir().mkdir("folder"));
#ifndef Q_OS_WIN  // Windows has no named pipes in its file system
    QCOMPARE(::mkfifo("pipe", 0600), 0);
#endif
    writeFile("chosen.txt", line("1234", '+'));
    writeFile(kScratchCopyName, "old copy\r\n");
    try {
        ScratchCopy scratch(source);
        QFAIL("the copy did not fail");
    } catch (const InOutError&) {
        QFAIL("an I/O error instead of the reason");
    } catch (const Error& e) {
        QCOMPARE(e.message(),
                 QStringLiteral("Cannot copy %1 to %2: %3").arg(source, kScratchCopyName, reason));
    }
    QCOMPARE(readFile(kScratchCopyName), QByteArray("old copy\r\n"));
}

// A source that no disk of logs holds is refused before anything is written; a copy that fails
// part-way is removed.
void TestDacTrend::copyThatDoesNotFit() {
    writeFile(kScratchCopyName, "old copy\r\n");
    const auto copyError = [](const QString& source) {
        try {
            ScratchCopy scratch(source);
        } catch (const InOutError& e) {
            return QStringLiteral("I/O error instead of the reason: ") + e.message();
        } catch (const Error& e) {
            return e.message();
        }
        return QStringLiteral("copied");
    };

    // A sparse file, as one chosen by mistake: 5 GiB, taking no room.
    QFile huge("huge.txt");
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.resize(qint64{5} << 30));
    huge.close();
    QCOMPARE(copyError("huge.txt"), QStringLiteral("Cannot copy huge.txt to %1: it is 5368709120 bytes, larger "
                                                   "than a log file can be (4 GiB)")
                                        .arg(kScratchCopyName));
    QCOMPARE(readFile(kScratchCopyName), QByteArray("old copy\r\n"));
#ifdef Q_OS_WIN
    QSKIP("the copy that stops part-way needs a file size limit (setrlimit), the full disk a tmpfs mount");
#else

    // A copy that stops part-way, here at the file-size limit.
    QByteArray log;
    for (int i = 0; i < 4000; ++i) log += line("1234", '+');
    writeFile("chosen.txt", log);
    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with EFBIG instead, the reason expected below.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // 4000 lines of 38 bytes are 152000, so the limit of 76000 is reached halfway through the
    // copy.
    limited.rlim_cur = log.size() / 2;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The message is kept and compared only after the limit and the handler are put back: a
    // QCOMPARE that fails returns at once and would leave the rest of the run under the limit.
    const QString message = copyError("chosen.txt");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QCOMPARE(message, QStringLiteral("Cannot copy chosen.txt to %1: %2")
                          .arg(kScratchCopyName, QString::fromLocal8Bit(strerror(EFBIG))));
    QVERIFY(!QFileInfo::exists(kScratchCopyName));

    // More than the scratch copy's disk has free.
    const QString small = m_dir->filePath("small");
    QVERIFY(QDir().mkdir(small));
    // Mounting needs rights that an ordinary user lacks, so the test is skipped there; the checks
    // above have run by then.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=16k") != 0)
        QSKIP("no small file system can be mounted here");
    // The copy goes into the current folder, so this puts it on the 16 KiB file system while the
    // source stays outside.
    QDir::setCurrent(small);
    const QString chosen = m_dir->filePath("chosen.txt");
    const QString refused = copyError(chosen);
    // Out of the folder and unmounted before anything is compared, as a failed comparison would
    // leave the mount behind.
    QDir::setCurrent(m_dir->path());
    ::umount2(QFile::encodeName(small).constData(), MNT_DETACH);
    QCOMPARE(refused, QStringLiteral("Cannot copy %1 to %2: it is %3 bytes and only 16384 bytes are free in %4")
                          .arg(chosen, kScratchCopyName)
                          .arg(log.size())
                          .arg(small));
#endif
}

// A copy an older version left behind, chosen itself: read where it is, and kept.
void TestDacTrend::copyOfTheScratchCopyItself() {
    writeFile(kScratchCopyName, line("0042", '-'));
    {
        // Source and copy are one file here. Emptying it for writing would destroy the log, and
        // removing it on close() would delete the file the user chose.
        ScratchCopy scratch(kScratchCopyName);
        QCOMPARE(scratch.firstPass().count, 1);
        QList<int> values;
        scratch.secondPass([&](int v) { values << v; });
        QCOMPARE(values, QList<int>{0x42});
        scratch.close();
    }
    QCOMPARE(readFile(kScratchCopyName), line("0042", '-'));
}

// A plot that is no longer wanted (the program ends) stops between blocks, and its copy goes.
void TestDacTrend::cancelledCopyStopsAndLeavesNothing() {
    QByteArray log;
    for (int i = 0; i < 20000; ++i) log += line("1234", '+');
    writeFile("chosen.txt", log);
    // Set before the copy begins, so that the constructor throws and no object is left to clean
    // up: whatever was written must go on the way out.
    std::atomic<bool> cancel{true};
    QVERIFY_THROWS_EXCEPTION(TaskCancelled,
                             ScratchCopy(QStringLiteral("chosen.txt"), kScratchCopyName, &cancel));
    QVERIFY(!QFileInfo::exists(kScratchCopyName));
    cancel = false;
    ScratchCopy copy(QStringLiteral("chosen.txt"), kScratchCopyName, &cancel);
    // The object goes on reading the caller's flag, so a change made after construction stops the
    // next reading. The flag must outlive the copy.
    cancel = true;
    QVERIFY_THROWS_EXCEPTION(TaskCancelled, copy.plottedValues(4096));
    copy.close();
    QVERIFY(!QFileInfo::exists(kScratchCopyName));
}

QTEST_GUILESS_MAIN(TestDacTrend)
#include "test_dac_trend.moc"
