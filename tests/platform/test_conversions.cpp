// Integer conversion of text, the statistics number format, the text file (its line rules, the
// files it refuses and the writes that fail) and files written whole.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/errors.h"
#include "platform/hex_digits.h"
#include "platform/int_conversion.h"
#include "platform/number_format.h"
#include "platform/system_path.h"
#include "platform/text_file.h"
#include "platform/whole_file.h"
#include "support/files.h"

using namespace orvanel;

// Qt Test calls the private slots one after another. A slot whose name ends in _data is not a test
// itself: it fills the table for the test of the same name, which then runs once for each row and
// fetches its columns by name. The class has no members, so tests share nothing through it; those
// that need files make their own temporary folder.
class TestConversions : public QObject {
    Q_OBJECT
private slots:
    void integerConversion_data();
    void integerConversion();
    void failedConversionMessage();
    void hexDigits_data();
    void hexDigits();
    void hexDigitOfEveryByte();
    void statisticFormat_data();
    void statisticFormat();
    void lineRules_data();
    void lineRules();
    void writeAppendAndFailures();
    void pipesAndDevicesAreRefused();
    void failedLineIsCutBack();
    void writeSignalsDoNotKill_data();
    void writeSignalsDoNotKill();
    void wholeFileWrite_data();
    void wholeFileWrite();
    void failingSyncIsSaidAndKeepsTheOldFile();
    void windowsFileNames_data();
    void windowsFileNames();
};

// The value column counts only where valid is true. Refused rows carry a 0 that is never compared.
void TestConversions::integerConversion_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "42" << true << 42;
    QTest::newRow("leading blanks") << "   7" << true << 7;
    QTest::newRow("minus") << "-15" << true << -15;
    QTest::newRow("plus") << "+15" << true << 15;
    // A leading zero does not switch to octal: read that way, 0255 would be 173.
    QTest::newRow("leading zeros") << "0255" << true << 255;
    QTest::newRow("int32 max") << "2147483647" << true << 2147483647;
    // 2147483648 does not fit an int, so the lowest value cannot be written as one negated int
    // literal and is computed instead.
    QTest::newRow("int32 min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("above max") << "2147483648" << false << 0;
    QTest::newRow("below min") << "-2147483649" << false << 0;
    // The dollar sign marks hexadecimal: $1F40 is 8000.
    QTest::newRow("hex upper") << "$1F40" << true << 0x1F40;
    QTest::newRow("hex lower") << "$ff" << true << 255;
    QTest::newRow("hex blanks before") << "  $10" << true << 16;
    // Hexadecimal is taken as a 32-bit pattern, not as a magnitude. All bits set gives -1, while a
    // decimal number above 2147483647 is refused.
    QTest::newRow("hex 32 bits") << "$FFFFFFFF" << true << -1;
    // The limit is on the value, not on the count of digits: these nine digits still fit 32 bits,
    // while the nine of the next row need a 33rd bit.
    QTest::newRow("hex leading zeros") << "$000000001" << true << 1;
    QTest::newRow("hex 33 bits") << "$100000000" << false << 0;
    QTest::newRow("hex alone") << "$" << false << 0;
    QTest::newRow("hex bad digit") << "$1G" << false << 0;
    // Blanks may stand before the dollar sign but not after it, and a sign may not stand before it
    // at all.
    QTest::newRow("hex blank inside") << "$ 1" << false << 0;
    QTest::newRow("hex with sign") << "-$1" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    // Blanks are skipped in front only. After the last digit, one more character of whatever kind
    // makes the text invalid.
    QTest::newRow("trailing blank") << "12 " << false << 0;
    QTest::newRow("trailing garbage") << "12a" << false << 0;
    QTest::newRow("decimal point") << "1.0" << false << 0;
    QTest::newRow("line feed inside") << "2\n1" << false << 0;
}

void TestConversions::integerConversion() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const auto result = tryStrToInt(text);
    // A failed comparison leaves the test here, so the result is not dereferenced below when it
    // holds no value.
    QCOMPARE(result.has_value(), valid);
    if (valid) QCOMPARE(*result, value);
}

void TestConversions::failedConversionMessage() {
    // The null string must give the message with an empty pair of quotes, '' and not some other
    // wording.
    for (const QString& text : {QString(), QStringLiteral("12a")}) {
        try {
            strToInt(text);
            // Reached only when nothing was thrown. Without it, a conversion that quietly accepted
            // the text would pass the test.
            QFAIL("no error");
        } catch (const ConvertError& e) {
            QCOMPARE(e.message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }
    try {
        // The field is handed over without a dollar sign, yet the message shows one: 1G2F is
        // reported as '$1G2F', the form in which strToInt() takes hexadecimal.
        hexFieldToInt(u"1G2F");
        QFAIL("no error");
    } catch (const ConvertError& e) {
        QCOMPARE(e.message(), QStringLiteral("'$1G2F' is not a valid integer value"));
    }
}

// In both number columns -1 means the text is refused. Four digits give at most 65535, so no valid
// reading can be mistaken for it.
void TestConversions::hexDigits_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("any");    // either case
    QTest::addColumn<int>("upper");  // upper case only
    QTest::newRow("device's digits") << QByteArray("3FFF") << 0x3FFF << 0x3FFF;
    QTest::newRow("lower case") << QByteArray("3fff") << 0x3FFF << -1;
    QTest::newRow("mixed case") << QByteArray("aB09") << 0xAB09 << -1;
    QTest::newRow("blank") << QByteArray("12 4") << -1 << -1;
    QTest::newRow("past F") << QByteArray("00G0") << -1 << -1;
    QTest::newRow("a sign") << QByteArray("-001") << -1 << -1;
    // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
    // follows: unsplit, the 4 would become part of the escape instead of the fourth character.
    QTest::newRow("a byte above 127") << QByteArray(
                                             "12\xC1"
                                             "4")
                                      << -1 << -1;
    // The length is given because QByteArray would otherwise stop at the NUL and hold just two
    // bytes. The split keeps the 4 out of the octal escape.
    QTest::newRow("NUL") << QByteArray(
                                "12\0"
                                "4",
                                4)
                         << -1 << -1;
    QTest::newRow("lowest") << QByteArray("0000") << 0 << 0;
    QTest::newRow("highest") << QByteArray("FFFF") << 0xFFFF << 0xFFFF;
}

// The one reader of hexadecimal digits: four of them read as the device's fields are, and
// written back.
void TestConversions::hexDigits() {
    QFETCH(QByteArray, text);
    QFETCH(int, any);
    QFETCH(int, upper);
    QCOMPARE(hex::read(text.constData(), 4), any);
    // read4() is the fixed-length form and must agree with read() on each row, refusals included.
    QCOMPARE(hex::read4(text.constData()), any);
    // The template argument true narrows the reading to upper case, so 3fff, which the plain form
    // reads as 0x3FFF, gives -1 here.
    QCOMPARE(hex::read<true>(text.constData(), 4), upper);
    // Only text that the strict reading accepts can come back unchanged, because write() produces
    // upper case: 3fff would return as 3FFF.
    if (upper >= 0) {
        char written[4];
        hex::write(written, 4, unsigned(upper));
        // write() is given exactly four characters of room and no space for a terminator, so the
        // length has to be passed here.
        QCOMPARE(QByteArray(written, 4), text);
    }
}

// Every byte there is, against a reading by hand.
void TestConversions::hexDigitOfEveryByte() {
    // The counter is an int so that it can reach 256 and end the loop. Where char is signed, the
    // values from 128 up arrive in the functions as negative numbers and must still be read as no
    // digit.
    for (int c = 0; c < 256; ++c) {
        // For example 'C' is 67, and 67 - 65 + 10 gives 12. Anything outside the two ranges gives
        // -1.
        const int upper = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        // Lower case is added on top of the strict result, so digits, capitals and refusals are
        // the same in both expectations.
        const int any = c >= 'a' && c <= 'f' ? c - 'a' + 10 : upper;
        QCOMPARE(hex::upperDigit(char(c)), upper);
        QCOMPARE(hex::digit(char(c)), any);
    }
}

void TestConversions::statisticFormat_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // Zero is a case of its own, written without an exponent, unlike 1.0 in the last row, which
    // gets e+00.
    QTest::newRow("zero") << 0.0 << "0.00";
    // Negative zero compares equal to zero, and its sign must not reach the text.
    QTest::newRow("negative zero") << -0.0 << "0.00";
    QTest::newRow("one count at 10 MHz") << 1.0 / 160000000 << "6.25e-09";
    QTest::newRow("negative") << -10080.0 / 80000000 << "-1.26e-04";
    // The quotient is 5.859375e-05, which two decimals round to 5.86.
    QTest::newRow("positive large") << 9375.0 / 160000000 << "5.86e-05";
    // The exponent has at least two digits and grows to three when it needs them.
    QTest::newRow("three-digit exponent") << 1.5e-100 << "1.50e-100";
    // 9.996 rounds to 10.00, which is not a valid mantissa, so the exponent has to move up by one:
    // 1.00e-04 and not 10.00e-05.
    QTest::newRow("rounds up a decade") << 9.996e-5 << "1.00e-04";
    QTest::newRow("exponent zero") << 1.0 << "1.00e+00";
}

void TestConversions::statisticFormat() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(formatStatistic(value), text);
}

// The rows pin down what ends a line: a CR does, together with one LF directly after it. An LF
// elsewhere belongs to the text, and the byte 0x1A ends the whole text.
void TestConversions::lineRules_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QList<QByteArray>{"a", "b"};
    QTest::newRow("CR alone") << QByteArray("a\rb\r") << QList<QByteArray>{"a", "b"};
    QTest::newRow("lone LF is text") << QByteArray("a\nb\r\n") << QList<QByteArray>{"a\nb"};
    // The CR ends the first line and takes one LF with it. The second LF is then the first
    // character of the next line.
    QTest::newRow("one LF skipped only") << QByteArray("a\r\n\nb") << QList<QByteArray>{"a", "\nb"};
    QTest::newRow("no final line end") << QByteArray("a\r\nb") << QList<QByteArray>{"a", "b"};
    // Two line ends make two empty lines and not three: after the second one the file is already
    // at its end.
    QTest::newRow("empty lines") << QByteArray("\r\n\r\n") << QList<QByteArray>{"", ""};
    // The line with c is never delivered, though its bytes are in the file.
    QTest::newRow("Ctrl-Z ends the text") << QByteArray("a\r\nb\x1a\r\nc\r\n") << QList<QByteArray>{"a", "b"};
    // The text ends before its first character, but the loop in lineRules() reads once before it
    // asks for the end, so one empty line is expected. The empty file below behaves the same way.
    // The literal is split to keep the letter a out of the escape.
    QTest::newRow("Ctrl-Z first") << QByteArray(
                                         "\x1a"
                                         "a")
                                  << QList<QByteArray>{""};
    QTest::newRow("empty file") << QByteArray() << QList<QByteArray>{""};
    // A line longer than the read block.
    QTest::newRow("long line") << (QByteArray(200000, 'x') + "\r\ny")
                               << QList<QByteArray>{QByteArray(200000, 'x'), "y"};
}

// Reads as the classic loops do: the body runs before the end test.
void TestConversions::lineRules() {
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, lines);
    QTemporaryDir dir;
    const QString path = dir.filePath("t.txt");
    QFile f(path);
    // Opened without QIODevice::Text, so that the line ends reach the disk exactly as the row
    // gives them on each platform.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    // Closing writes out what QFile has buffered, so that TextFile finds the full content.
    f.close();
    TextFile file;
    file.assign(path);
    file.reset();
    QList<QByteArray> read;
    do read << file.readLine();
    while (!file.eof());
    QCOMPARE(read, lines);
    QCOMPARE(file.readLine(), QByteArray());  // at the end: an empty line, no error
}

void TestConversions::writeAppendAndFailures() {
    QTemporaryDir dir;
    TextFile file;
    file.assign(dir.filePath("w.txt"));
    file.rewrite();
    file.writeLine("one");
    file.close();
    // append() reopens the name assigned earlier. The comparison below shows that it keeps the
    // first line, which rewrite() would have dropped.
    file.append();
    file.writeLine("two");
    file.flush();
    file.close();
    QFile f(dir.filePath("w.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("one\r\ntwo\r\n"));

    // Every failure names the file and gives the system's reason, never a bare number.
    const QString nowhere = QDir::toNativeSeparators(dir.filePath("no/such/folder/x.txt"));
    const QString noSuchFile = systemErrorText(ENOENT);
    // The first three steps fail in the system, because the folder does not exist. The last two
    // fail earlier, on a file that was never opened, and so carry a reason of their own instead of
    // a system text.
    const QList<std::pair<std::function<void(TextFile&)>, QString>> failures{
        {[](TextFile& t) { t.rewrite(); }, QStringLiteral("Cannot write %1: %2").arg(nowhere, noSuchFile)},
        {[](TextFile& t) { t.append(); }, QStringLiteral("Cannot write %1: %2").arg(nowhere, noSuchFile)},
        {[](TextFile& t) { t.reset(); }, QStringLiteral("Cannot read %1: %2").arg(nowhere, noSuchFile)},
        {[](TextFile& t) { t.readLine(); },
         QStringLiteral("Cannot read %1: it is not open for reading").arg(nowhere)},
        {[](TextFile& t) { t.writeLine("x"); },
         QStringLiteral("Cannot write %1: it is not open for writing").arg(nowhere)},
    };
    for (const auto& [step, message] : failures) {
        // A new object for each step, so that none of them sees what an earlier failure left
        // behind.
        TextFile missing;
        missing.assign(dir.filePath("no/such/folder/x.txt"));
        try {
            step(missing);
            QFAIL("no error");
        } catch (const InOutError& e) {
            QCOMPARE(e.message(), message);
        }
        // After a failure the object must not claim to be open, or a caller could go on reading or
        // writing.
        QVERIFY(!missing.isOpen());
    }
}

// A named pipe or a device is refused at once, whichever way it is opened, and nothing waits for
// a reader or a writer at the far end.
void TestConversions::pipesAndDevicesAreRefused() {
#ifdef Q_OS_WIN
    // Windows has no named pipes in its file system; NUL is its device that swallows writes.
    const QStringList refused{QStringLiteral("NUL")};
#else
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    // With no process at the other end, a plain blocking open of this pipe for reading or for
    // writing would wait, and the test would hang instead of failing.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // /dev/full can be opened and refuses only the writes, so an error from opening cannot account
    // for this case: the kind of file has to be looked at.
    const QStringList refused{fifo, QStringLiteral("/dev/full")};
#endif
    for (const QString& path : refused) {
        // The modes stand for reading, writing anew and appending. All three must give the same
        // message.
        for (int mode = 0; mode < 3; ++mode) {
            TextFile file;
            file.assign(path);
            try {
                if (mode == 0) file.reset();
                if (mode == 1) file.rewrite();
                if (mode == 2) file.append();
                QFAIL(qPrintable(path + " opened"));
            } catch (const Error& e) {
                QCOMPARE(e.message(), QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(path)));
            }
            QVERIFY(!file.isOpen());
        }
    }
}

// A write that fails part-way leaves the file as it was before the line, and the next line is
// written where the cut one began.
void TestConversions::failedLineIsCutBack() {
#ifdef Q_OS_WIN
    QSKIP("needs a file size limit (setrlimit) in a forked child; Windows has neither");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath("limited.txt");
    // The file-size limit belongs to the whole process. Lowered in the test program itself, it
    // would also hit the files of other tests and the test log.
    const pid_t child = ::fork();
    // The child leaves through _exit() on each path. It must not return into the test runner, nor
    // run the destructor of dir, which would delete the folder before the parent has read the
    // file. Its exit code tells the parent which step went wrong; 0 means none did.
    if (child == 0) {
        // In a child, so that the limit stays there.
        ::signal(SIGXFSZ, SIG_IGN);
        TextFile file;
        file.assign(path);
        file.rewrite();
        // Ten characters with CR and LF make 12 bytes, the size expected again after the failed
        // line.
        file.writeLineWhole("0123456789");
        struct rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Starting from the saved limits and changing only the soft one keeps the hard limit, so
        // the child may raise the soft limit again later.
        struct rlimit limit = saved;
        // 17 bytes in all: the second line also needs 12, but only 5 of them fit, so its write
        // stops in the middle and does not fail at its first byte.
        limit.rlim_cur = 12 + 5;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            file.writeLineWhole("abcdefghij");
            ::_exit(1);
        } catch (const InOutError& e) {
            // EFBIG is what the system reports past the limit. It arrives as the code that
            // TextFile derives from it, so the expectation goes through the same function.
            if (e.code() != TextFile::ioErrorCode(EFBIG)) ::_exit(2);
        }
        // 12 and not 17: the 5 bytes that did fit have been taken away again.
        if (QFileInfo(path).size() != 12) ::_exit(3);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // Written through the same open file. If only the size had been cut back and not the
        // position, this line would start at 17 and leave a gap after the first line.
        file.writeLineWhole("next");
        file.close();
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case the exit code below would mean nothing.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("0123456789\r\nnext\r\n"));
#endif
}

// Past the file-size limit, or into a pipe whose reader has gone, a write fails with its error
// and the program lives on.
void TestConversions::writeSignalsDoNotKill_data() {
#ifndef Q_OS_WIN
    // The row's signal both selects the branch in the child and is the one set back to its default
    // there.
    QTest::addColumn<int>("signal");
    QTest::newRow("file-size limit") << SIGXFSZ;
    QTest::newRow("pipe without a reader") << SIGPIPE;
#endif
}

void TestConversions::writeSignalsDoNotKill() {
#ifdef Q_OS_WIN
    QSKIP("SIGXFSZ and SIGPIPE are POSIX signals; a failed write on Windows raises none");
#else
    QFETCH(int, signal);
    QTemporaryDir dir;
    // Encoded before the fork, so that the child starts with a finished name.
    const QByteArray path = QFile::encodeName(dir.filePath("limited.txt"));
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(signal, SIG_DFL);
        // The signal has just been set to its default action, which ends the process. An ignored
        // signal inherited from whoever started the tests could otherwise hide a call that does
        // nothing.
        ignoreWriteSignals();
        if (signal == SIGXFSZ) {
            struct rlimit limit {};
            // The hard limit goes down too, since this child never needs more room. The line takes
            // 12 bytes with its CR LF, so the write runs past the 10 allowed.
            limit.rlim_cur = limit.rlim_max = 10;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            TextFile file;
            file.assign(QString::fromLocal8Bit(path));
            file.rewrite();
            try {
                file.writeLineWhole("0123456789");
            } catch (const InOutError& e) {
                ::_exit(e.code() == TextFile::ioErrorCode(EFBIG) ? 0 : 2);
            }
            ::_exit(1);
        }
        // With the reading end closed, the write raises SIGPIPE. Once that is ignored, write()
        // returns -1 with EPIPE, which is the success looked for here.
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(3);
        ::close(ends[0]);
        ::_exit(::write(ends[1], "x", 1) < 0 && errno == EPIPE ? 0 : 4);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), "killed by the signal");
    QCOMPARE(WEXITSTATUS(status), 0);
#endif
}

// The kind is a plain word that wholeFileWrite() turns into files, so a new row with a new kind
// needs a branch there as well.
void TestConversions::wholeFileWrite_data() {
    QTest::addColumn<QString>("kind");  // what is at the path before
    QTest::addColumn<QString>("error");  // %1: the path; empty: written
    QTest::newRow("new file") << "none" << "";
    QTest::newRow("file replaced") << "file" << "";
#ifndef Q_OS_WIN  // permission bits, symbolic links and named pipes are POSIX's
    QTest::newRow("file with its permissions") << "file 0640" << "";
    QTest::newRow("link to a file") << "link" << "";
    QTest::newRow("named pipe") << "fifo" << "%1 is not a regular file";
#endif
    QTest::newRow("folder") << "folder" << "Cannot write %1: " + QString::fromLocal8Bit(strerror(EISDIR));
    QTest::newRow("missing folder") << "missing folder" << "Cannot write %1: " + test::missingFolderText();
}

// A file written whole replaces what was there (where a link leads, with the old file's
// permissions), refuses what is no file, and leaves nothing beside it either way.
void TestConversions::wholeFileWrite() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QString path = dir.filePath("out.txt");
#ifndef Q_OS_WIN
    const QString real = dir.filePath("real.txt");
    const auto bytes = [](const QString& p) { return QFile::encodeName(p); };
    if (kind == "file 0640") {
        // The temporary QFile creates an empty file and closes it again at the end of the
        // statement.
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        // Set with chmod() after creation, because the mode given at creation is reduced by the
        // umask.
        QCOMPARE(::chmod(bytes(path).constData(), 0640), 0);
    } else if (kind == "link") {
        QVERIFY(QFile(real).open(QIODevice::WriteOnly));
        // The link holds a relative target, which the system resolves from the folder the link is
        // in.
        QVERIFY(QFile::link("real.txt", path));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(bytes(path).constData(), 0600), 0);
    }
#endif
    if (kind == "file") {
        QFile old(path);
        // The old content is longer than the 5 new bytes, so a write over it without shortening
        // the file would leave a tail that the last comparison sees.
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("the old bytes, more of them\r\n") > 0);
    } else if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("out.txt"));
    } else if (kind == "missing folder") {
        path = dir.filePath("missing/out.txt");
    }
    // Hidden names are listed as well, so that a temporary file with a leading dot cannot go
    // unnoticed. The same filter is used after the write.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QString thrown;
    try {
        writeFileWhole(path, "new\r\n");
    } catch (const Error& e) {
        thrown = e.message();
    }
    QCOMPARE(thrown, error.isEmpty() ? QString() : error.arg(QDir::toNativeSeparators(path)));
    QStringList after = before;
    // Only a new file adds a name. In the other cases, refused ones included, the listing has to
    // be the same as before.
    if (kind == "none") after << "out.txt";
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), after);
    // Refused kinds have no new content to read, and opening the pipe here would wait for a
    // writer.
    if (!error.isEmpty()) return;
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("new\r\n"));
#ifndef Q_OS_WIN
    struct stat info {};
    // lstat() does not follow links, so for the link the real file is looked up by its own name.
    QCOMPARE(::lstat(bytes(kind == "link" ? real : path).constData(), &info), 0);
    // The mask drops the bits for the file type and leaves the permissions with their special
    // bits.
    if (kind == "file 0640") QCOMPARE(info.st_mode & 07777, mode_t(0640));
    // The new bytes went to the target; the link itself was not replaced by a file.
    if (kind == "link") QVERIFY(QFileInfo(path).isSymLink());
#endif
}

// A sync that fails (the disk did not take the bytes) fails the write: said with the system's
// reason, the old file as it was, nothing beside it.
void TestConversions::failingSyncIsSaidAndKeepsTheOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt"), fresh = dir.filePath("new.txt");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("the old bytes\r\n") > 0);
    }
    // From here on, syncs report this error number until the function is called with 0.
    testing::failSyncs(EIO);
    // The checks below leave the function when they fail. Without the guard, the setting would
    // stay on and break file writes in later tests.
    const auto restore = qScopeGuard([] { testing::failSyncs(0); });
    // One target exists and one does not: the first must keep its bytes, the second must not come
    // into being.
    for (const QString& target : {path, fresh}) {
        try {
            writeFileWhole(target, "new\r\n");
            QFAIL(qPrintable(target + " written, its sync failing"));
        } catch (const FileWriteError& e) {
            QCOMPARE(e.errnoValue(), EIO);
            QCOMPARE(e.message(),
                     QStringLiteral("Cannot write %1: %2")
                         .arg(QDir::toNativeSeparators(target), QString::fromLocal8Bit(strerror(EIO))));
        }
    }
    // Neither new.txt nor a temporary file may be left, even after two failed writes.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"out.txt"});
    QCOMPARE(test::readFile(path), QByteArray("the old bytes\r\n"));
    testing::failSyncs(0);
    writeFileWhole(path, "new\r\n");  // and once the disk takes the bytes again, it is written
    QCOMPARE(test::readFile(path), QByteArray("new\r\n"));
}

// Short paths only get their separators changed. From a certain length on, a path gets the
// extended prefix, after which Windows takes it literally. The rows cover both sides of that limit
// and the paths that must stay without the prefix.
void TestConversions::windowsFileNames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");  // what a Windows call gets
    // Folders of 49 characters and their separators: five make a path of 250 and more.
    const QString folder = QStringLiteral("a folder of forty-nine characters, for long paths");
    QString deep, deepNative;
    // Each pass adds 50 characters to both spellings, so they stay equal in length and can be cut
    // at the same place below.
    for (int i = 0; i < 5; ++i) {
        deep += QLatin1Char('/') + folder;
        deepNative += QLatin1Char('\\') + folder;
    }
    const QString x = QStringLiteral("\\\\?\\");  // the extended form's start
    QTest::newRow("short, as it stands") << "C:/Users/lab/Orvanel_Log_X.txt"
                                         << "C:\\Users\\lab\\Orvanel_Log_X.txt";
    // Below the limit the dots are left in the name.
    QTest::newRow("short, with .. kept for Windows") << "C:/Users/lab/../Orvanel_Log_X.txt"
                                                     << "C:\\Users\\lab\\..\\Orvanel_Log_X.txt";
    // Two characters for the drive and 245 of the folders make 247, the longest path here that
    // stays plain. One more, 248, gets the prefix in the next row.
    QTest::newRow("just short of the limit") << "C:" + deep.left(245) << "C:" + deepNative.left(245);
    QTest::newRow("at the limit: extended") << "C:" + deep.left(246) << x + "C:" + deepNative.left(246);
    QTest::newRow("long, on a drive")
        << "C:" + deep + "/Tavelin.cfg" << x + "C:" + deepNative + "\\Tavelin.cfg";
    // Windows does not resolve dots or repeated separators after the prefix, so they have to go
    // first: the single dot vanishes, and x is cancelled by the two dots after it.
    QTest::newRow("long, resolved first")
        << "D:" + deep + "/./x//../Orvanel_Log_X.txt" << x + "D:" + deepNative + "\\Orvanel_Log_X.txt";
    QTest::newRow("long, with Windows' separators")
        << "C:" + deepNative + "\\trends.csv" << x + "C:" + deepNative + "\\trends.csv";
    // For a share, the two leading separators give way to UNC and one backslash after the prefix.
    QTest::newRow("long, on a share") << "//lab-server/logs" + deep + "/Orvanel_Log_X.txt"
                                      << x + "UNC\\lab-server\\logs" + deepNative + "\\Orvanel_Log_X.txt";
    // A second prefix in front of the first would make the name invalid.
    QTest::newRow("extended already") << x + "C:" + deepNative << x + "C:" + deepNative;
    QTest::newRow("a device") << "\\\\.\\COM12"
                              << "\\\\.\\COM12";
    const QString c = QStringLiteral("C:");
    // Windows reserves NUL and COM1 as device names, with an extension too. Under the prefix they
    // would name ordinary files, so these paths stay plain although they are past the limit.
    QTest::newRow("long, ending in nul.txt") << c + deep + "/nul.txt" << c + deepNative + "\\nul.txt";
    QTest::newRow("long, ending in COM1") << c + deep + "/COM1" << c + deepNative + "\\COM1";
    // The reserved port names have a single digit, so COM10 is an ordinary name and is extended
    // like one.
    QTest::newRow("long, COM10 is a file") << "C:" + deep + "/COM10" << x + "C:" + deepNative + "\\COM10";
}

// The names the program hands Windows' own file calls (its log and kept files; Qt extends its own).
void TestConversions::windowsFileNames() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    // Only text is compared and no file is touched, so the rows run on all platforms and their
    // drives and shares need not exist.
    QCOMPARE(windowsFileName(path), name);
}

// This main function creates a QCoreApplication, so the tests need no display. The include after
// it brings in the code moc generates, because the class with Q_OBJECT is defined in this source
// file.
QTEST_GUILESS_MAIN(TestConversions)
#include "test_conversions.moc"
