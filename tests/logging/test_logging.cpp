// Serial port logging through the toolbar: Start with its dialog, the confirmation window, Stop,
// the lines the receive cycle appends, and the failures of opening and writing the log file.
#include <QtGlobal>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <csignal>

#include "app/device_session.h"
#include "logging_fixture.h"
#include "platform/system_path.h"
#include "support/small_disk.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
// The four lines differ in value, change mark and stamp, so a comparison with the log also shows a
// line that was lost, doubled or written out of order.
const QByteArray kLine1 = statusLine("1F40", '+', 1);
const QByteArray kLine2 = statusLine("1F41", '.', 2);
const QByteArray kLine3 = statusLine("1F3F", '-', 3);
const QByteArray kLine4 = statusLine("1F3E", '=', 4);

// Builds what the log should hold: the first 36 bytes of each status line, then CR LF, so 38 bytes
// a line. Whatever statusLine() puts after byte 36 is not expected in the file.
QByteArray logged(std::initializer_list<QByteArray> lines) {
    QByteArray bytes;
    for (const QByteArray& l : lines) bytes += l.left(36) + "\r\n";
    return bytes;
}

}  // namespace

// Qt Test calls init() before and cleanup() after each test and each of its data rows, so every
// run has a fixture of its own. The tests press the toolbar with a prepared dialog answer, feed
// status lines through receive(), then compare the buttons, the file and the recorded error
// messages.
class TestLogging : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void newFileStartAndStop();
    void existingFile_data();
    void existingFile();
    void confirmationWindow();
    void secondStartWhileAsking_data();
    void secondStartWhileAsking();
    void fileThatCannotBeOpened_data();
    void fileThatCannotBeOpened();
    void fullDiskKeepsWholeLines();
    void failedWriteLosesNoEarlierLine();

private:
    std::unique_ptr<LoggingFixture> m_f;
};

void TestLogging::init() {
    m_f = std::make_unique<LoggingFixture>();
}

void TestLogging::cleanup() {
    runHandler([this] { m_f->log().file().close(); });
    m_f.reset();
}

void TestLogging::newFileStartAndStop() {
    LoggingFixture& f = *m_f;
    const QString start = QDir::currentPath();
    QVERIFY(QDir().mkdir(f.path("logs")));

    f.start(std::nullopt);  // cancelled: nothing happens
    QVERIFY(f.loggingShown(false));
    QCOMPARE(f.dialogs.dialogs->fileRequests.size(), size_t(1));
    const OpenFileRequest& first = f.dialogs.dialogs->fileRequests[0];
    QCOMPARE(first.title, QStringLiteral("Open Log File"));
    QCOMPARE(first.fileName, QStringLiteral("Orvanel_Log_X"));
    QCOMPARE(first.defaultExt, QStringLiteral("txt"));
    QCOMPARE(first.filter, QStringLiteral("*.*"));
    QCOMPARE(first.initialDir, QDir::toNativeSeparators(start));
    QCOMPARE(QDir::currentPath(), start);

    // The proposed name, accepted in another folder, gets the default extension.
    f.start(f.path("logs/Orvanel_Log_X"));
    const QString log = f.path("logs/Orvanel_Log_X.txt");
    QVERIFY(f.loggingShown(true));
    QVERIFY(!Form_Confirm_Ovrwr->isVisible());
    QCOMPARE(QDir::currentPath(), f.path("logs"));
    QCOMPARE(readFile(log), QByteArray());

    // Each line is on disk at once, 38 bytes.
    f.receive(kLine1);
    QCOMPARE(readFile(log), logged({kLine1}));
    f.receive(kLine2);
    f.receive(kLine3);
    QCOMPARE(readFile(log), logged({kLine1, kLine2, kLine3}));
    QCOMPARE(QFileInfo(log).size(), 3 * 38);

    // The toolbar disabled as a whole (Config) leaves logging as it is.
    Form1_Toolbar->setEnabled(false);
    QVERIFY(f.log().on());
    Form1_Toolbar->setEnabled(true);

    Form1_Toolbar->Button5_Stop->click();
    QVERIFY(f.loggingShown(false));
    Form1_Toolbar->setEnabled(false);
    QVERIFY(!f.log().on());
    Form1_Toolbar->setEnabled(true);
    f.receive(kLine4);
    QCOMPARE(readFile(log), logged({kLine1, kLine2, kLine3}));
    QVERIFY(f.errors.messages.isEmpty());

    // The next Start proposes the path chosen last and opens in its folder.
    f.start(std::nullopt);
    QCOMPARE(f.dialogs.dialogs->fileRequests.back().fileName, QDir::toNativeSeparators(log));
    QCOMPARE(f.dialogs.dialogs->fileRequests.back().initialDir, QDir::toNativeSeparators(f.path("logs")));
}

// Each row leaves the window in one way. Append adds no line end of its own: the 28 old bytes are
// followed directly by the 38 of the new line. The last four rows must keep the old bytes and
// leave logging off.
void TestLogging::existingFile_data() {
    QTest::addColumn<QString>("answer");  // how the confirmation window is left
    QTest::addColumn<bool>("on");
    QTest::addColumn<QByteArray>("content");  // after one more status line
    const QByteArray old = "old content without line end";
    QTest::newRow("overwrite") << "Overwrite" << true << logged({kLine3});
    QTest::newRow("append") << "Append" << true << old + logged({kLine3});
    QTest::newRow("cancel") << "Cancel" << false << old;
    QTest::newRow("close box") << "close" << false << old;
    QTest::newRow("escape") << "Escape" << false << old;
    // Enter counts as Cancel because that is the window's default button, so a hasty key press
    // cannot erase the file.
    QTest::newRow("enter") << "Enter" << false << old;
}

void TestLogging::existingFile() {
    QFETCH(QString, answer);
    QFETCH(bool, on);
    QFETCH(QByteArray, content);
    LoggingFixture& f = *m_f;
    const QString log = f.path("old.txt");
    QVERIFY(writeFile(log, "old content without line end"));

    f.start(log);
    QVERIFY(Form_Confirm_Ovrwr->isVisible());
    QVERIFY(f.loggingShown(false));  // Start stays usable while the window is up
    // Until the window is answered nothing is decided, so this line belongs to no file and the old
    // content must be unchanged.
    f.receive(kLine1);
    QCOMPARE(readFile(log), QByteArray("old content without line end"));

    if (answer == QLatin1String("Overwrite")) {
        Form_Confirm_Ovrwr->Button1_Overwrite->click();
        QCOMPARE(readFile(log), QByteArray());  // emptied before the first new line
    } else if (answer == QLatin1String("Append")) {
        Form_Confirm_Ovrwr->Button2_Append->click();
    } else if (answer == QLatin1String("Cancel")) {
        Form_Confirm_Ovrwr->Button_Cancel->click();
    } else if (answer == QLatin1String("close")) {
        Form_Confirm_Ovrwr->close();
    } else {
        // The key goes to the window and not to one of its buttons, so the window itself has to
        // turn it into Cancel.
        QTest::keyClick(Form_Confirm_Ovrwr,
                        answer == QLatin1String("Escape") ? Qt::Key_Escape : Qt::Key_Return);
    }
    QVERIFY(!Form_Confirm_Ovrwr->isVisible());
    QVERIFY(f.loggingShown(on));
    // A different line from the one received during the question: had that one been held back and
    // written late, the comparison would show it.
    f.receive(kLine3);
    QCOMPARE(readFile(log), content);
    QVERIFY(f.errors.messages.isEmpty());
}

void TestLogging::confirmationWindow() {
    LoggingFixture& f = *m_f;
    TForm_Confirm_Ovrwr& w = *Form_Confirm_Ovrwr;
    QVERIFY(!w.isVisible());
    QCOMPARE(w.windowTitle(), QStringLiteral("Open Log File..."));
    QCOMPARE(w.Label1->text(), QStringLiteral("File Exists!"));
    QVERIFY(w.Label1->font().bold());

    const QList<QPushButton*> buttons{w.Button1_Overwrite, w.Button2_Append, w.Button_Cancel};
    const QStringList captions{"Overwrite", "Append", "Cancel"};
    const QStringList hints{"Will erase/overwrite existing file", "Will append to existing file.",
                            "Will cancel logging start."};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(buttons[i]->text(), captions[i]);
        QCOMPARE(buttons[i]->toolTip(), hints[i]);
        QVERIFY(buttons[i]->geometry().bottom() > w.Label1->geometry().bottom());  // below the text
        if (i > 0) QVERIFY(buttons[i]->x() > buttons[i - 1]->geometry().right());  // left to right
    }
    QCOMPARE(w.Button1_Overwrite->palette().color(QPalette::ButtonText), QColor(0, 128, 128));
    QCOMPARE(w.Button_Cancel->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    // Both roles fall to the same button, so neither Enter nor Escape can lead to Overwrite or
    // Append.
    QCOMPARE(w.DefaultButton, w.Button_Cancel);
    QCOMPARE(w.CancelButton, w.Button_Cancel);

    // Centred the first time; the focus on Cancel whenever it opens.
    QVERIFY(writeFile(f.path("old.txt"), "x"));
    f.start(f.path("old.txt"));
    QVERIFY(w.isVisible());
    // The window has to be non-modal, or the toolbar could not take the second Start that
    // secondStartWhileAsking() makes.
    QVERIFY(!w.isModal());
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The tolerance of 2 allows one pixel each way, since the centre of a rectangle with an even
    // side is rounded to a whole pixel.
    QVERIFY2(
        (w.frameGeometry().center() - centre).manhattanLength() <= 2,
        qPrintable(
            QStringLiteral("%1,%2").arg(w.frameGeometry().center().x()).arg(w.frameGeometry().center().y())));
    QCOMPARE(w.focusWidget(), w.Button_Cancel);
    // Focus and position are both changed before closing, so that reopening shows which of them is
    // kept (the position) and which is set anew (the focus).
    w.Button2_Append->setFocus();
    w.move(10, 20);
    w.Button_Cancel->click();
    f.start(f.path("old.txt"));
    QCOMPARE(w.pos(), QPoint(10, 20));
    QCOMPARE(w.focusWidget(), w.Button_Cancel);
}

void TestLogging::secondStartWhileAsking_data() {
    QTest::addColumn<bool>("secondExists");
    QTest::addColumn<QString>("answer");
    QTest::newRow("new file, then Overwrite") << false << "Overwrite";
    QTest::newRow("new file, then Append") << false << "Append";
    QTest::newRow("existing file, then Append") << true << "Append";
    QTest::newRow("existing file, then Cancel") << true << "Cancel";
}

// A new second file is logged to at once while the window stays up; an existing one leaves logging
// off until the answer. With a new file and Overwrite, kLine1 is written, then erased by the
// click, and kLine2 alone remains. With Append both lines remain.
void TestLogging::secondStartWhileAsking() {
    QFETCH(bool, secondExists);
    QFETCH(QString, answer);
    LoggingFixture& f = *m_f;
    const QString first = f.path("first.txt"), second = f.path("second.txt");
    QVERIFY(writeFile(first, "first"));
    if (secondExists) QVERIFY(writeFile(second, "second"));

    f.start(first);
    QVERIFY(Form_Confirm_Ovrwr->isVisible());
    f.start(second);  // rebinds: the window's buttons act on the second file now
    QVERIFY(Form_Confirm_Ovrwr->isVisible());
    QVERIFY(f.loggingShown(!secondExists));
    f.receive(kLine1);
    QByteArray expected = secondExists ? QByteArray("second") : logged({kLine1});
    QCOMPARE(readFile(second), expected);

    if (answer == QLatin1String("Overwrite")) {
        Form_Confirm_Ovrwr->Button1_Overwrite->click();
        // Overwrite also takes away the line just logged to the new second file, not only content
        // from before the Start.
        expected.clear();
    } else if (answer == QLatin1String("Append")) {
        Form_Confirm_Ovrwr->Button2_Append->click();
    } else {
        Form_Confirm_Ovrwr->Button_Cancel->click();
    }
    // Of the four rows only the last, Cancel with an existing second file, ends with logging off.
    const bool on = answer != QLatin1String("Cancel") || !secondExists;
    QVERIFY(f.loggingShown(on));
    f.receive(kLine2);
    if (on) expected += logged({kLine2});
    QCOMPARE(readFile(second), expected);
    // The first file was asked about but never confirmed, so none of the answers may touch it.
    QCOMPARE(readFile(first), QByteArray("first"));
    QVERIFY(f.errors.messages.isEmpty());
}

void TestLogging::fileThatCannotBeOpened_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("answer");  // for a file that exists
    QTest::addColumn<QString>("message");  // %1: the file's path
    const QString cannot = QStringLiteral("Cannot write %1: ");
    // Root may write files whose mode forbids it; an immutable file is refused even to root.
    // (%2: the refusal, as the mode or the immutable flag words it.)
    QTest::newRow("read-only, Overwrite") << "readonly.txt"
                                          << "Overwrite" << cannot + "%2";
    QTest::newRow("read-only, Append") << "readonly.txt"
                                       << "Append" << cannot + "%2";
#ifdef Q_OS_WIN
    // Windows' C runtime tells a folder on the path that is a file as a missing file.
    QTest::newRow("parent is a file") << "plain.txt/log.txt" << QString() << cannot + systemErrorText(ENOENT);
#else
    QTest::newRow("parent is a file")
        << "plain.txt/log.txt" << QString() << cannot + systemErrorText(ENOTDIR);
#endif
    QTest::newRow("missing folder") << "nowhere/log.txt" << QString() << cannot + systemErrorText(ENOENT);
#ifdef Q_OS_WIN
    QTest::newRow("a folder") << "folder.txt"
                              << "Append" << cannot + systemErrorText(EACCES);
#else
    QTest::newRow("a folder") << "folder.txt"
                              << "Append" << cannot + systemErrorText(EISDIR);
#endif
#ifndef Q_OS_WIN
    // Neither waits for the far end: a pipe without a reader, a device (Windows has neither in
    // its file system).
    QTest::newRow("a named pipe, Overwrite") << "pipe.txt"
                                             << "Overwrite"
                                             << "%1 is not a regular file";
    QTest::newRow("a named pipe, Append") << "pipe.txt"
                                          << "Append"
                                          << "%1 is not a regular file";
    QTest::newRow("a device") << "device.txt"
                              << "Append"
                              << "%1 is not a regular file";
#endif
}

void TestLogging::fileThatCannotBeOpened() {
    QFETCH(QString, name);
    QFETCH(QString, answer);
    QFETCH(QString, message);
    LoggingFixture& f = *m_f;
    QVERIFY(writeFile(f.path("readonly.txt"), "kept"));
    QVERIFY(writeFile(f.path("plain.txt"), "kept"));
    QVERIFY(QDir().mkdir(f.path("folder.txt")));
#ifndef Q_OS_WIN
    QCOMPARE(::mkfifo(QFile::encodeName(f.path("pipe.txt")).constData(), 0600), 0);
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), f.path("device.txt")));
#endif
    message = message.arg(QDir::toNativeSeparators(f.path(name)));
    ReadOnlyFolder readOnly(f.path("readonly.txt"));  // the file itself: not even root writes it
    if (name == QLatin1String("readonly.txt") && !readOnly.refusesWrites())
        QSKIP("this file system lets this user write any file");

    f.start(f.path(name));
    if (!answer.isEmpty()) {
        QVERIFY(Form_Confirm_Ovrwr->isVisible());
        if (answer == QLatin1String("Overwrite"))
            Form_Confirm_Ovrwr->Button1_Overwrite->click();
        else
            Form_Confirm_Ovrwr->Button2_Append->click();
    }
    if (message.contains(QLatin1String("%2")) && f.errors.messages.size() == 1 &&
        f.errors.messages.first() == message.arg(systemErrorText(EPERM)))
        message = message.arg(systemErrorText(EPERM));
    else if (message.contains(QLatin1String("%2")))
        message = message.arg(systemErrorText(EACCES));
    QCOMPARE(f.errors.messages, QStringList{message});
    QVERIFY(!Form_Confirm_Ovrwr->isVisible());
    QVERIFY(f.loggingShown(false));
    f.receive(kLine1);
    QCOMPARE(readFile(f.path("readonly.txt")), QByteArray("kept"));
    QCOMPARE(f.errors.messages.size(), 1);
}

// A disk that fills up while logging: the first line that does not fit is said once, with the file
// and the system's reason, and cut away, so that the log holds whole lines only; the lines after it
// say nothing more (neither a box nor a line on standard error), logging stays on, and the first
// line written once space is freed is told in the event log with the count of lines lost. The
// file plots.
void TestLogging::fullDiskKeepsWholeLines() {
    LoggingFixture& f = *m_f;
    SmallDisk disk(f.path("disk"));
    if (!disk.mounted()) QSKIP("no small file system can be mounted here");
    const QString filler = f.path("disk/filler");
    QVERIFY(writeFile(filler, QByteArray(3 * 4096, 'x')));  // a quarter is left for the log
    const QString log = f.path("disk/log.txt");
    f.start(log);
    QVERIFY(f.loggingShown(true));

    QByteArray expected;
    int t = 1;
    for (; t <= 200 && f.errors.messages.isEmpty(); ++t) {
        const QByteArray line = statusLine("1F40", t % 2 ? '+' : '.', t);
        f.receive(line);
        if (f.errors.messages.isEmpty()) expected += logged({line});
    }
    QCOMPARE(f.errors.messages,
             QStringList{QStringLiteral("Cannot write %1: %2")
                             .arg(QDir::toNativeSeparators(log), systemErrorText(ENOSPC))});
    const WarningRecorder warnings;
    for (int more = 0; more < 5; ++more, ++t) f.receive(statusLine("1F40", '+', t));
    QCOMPARE(f.errors.messages.size(), 1);
    QVERIFY2(warnings.messages.isEmpty(), qPrintable(warnings.messages.join('\n')));
    QVERIFY(f.loggingShown(true));
    QVERIFY(expected.size() > 38);
    QCOMPARE(readFile(log), expected);  // whole lines, none torn

    QVERIFY(QFile::remove(filler));
    const QByteArray next = statusLine("1F41", '+', t);
    f.receive(next);
    QCOMPARE(f.errors.messages.size(), 1);
    QCOMPARE(readFile(log), expected + logged({next}));
    const auto& events = f.program->session().events().lines();
    QVERIFY(std::any_of(events.begin(), events.end(), [&](const QString& e) {
        return e.endsWith(QStringLiteral("Logging failing: ") + f.errors.messages.first());
    }));
    QVERIFY(std::any_of(events.begin(), events.end(), [&](const QString& e) {
        return e.endsWith(QStringLiteral("Logging works again: %1 (6 status lines not logged)").arg(log));
    }));
    Form1_Toolbar->Button5_Stop->click();
    QVERIFY(f.loggingShown(false));

    f.plot(log);
    QCOMPARE(f.errors.messages.size(), 1);
    QVERIFY(Form_Graph->isVisible());
}

void TestLogging::failedWriteLosesNoEarlierLine() {
#ifdef Q_OS_WIN
    QSKIP("needs a file size limit (setrlimit) to make a write fail part-way; Windows has none");
#else
    LoggingFixture& f = *m_f;
    const QString log = f.path("limited.txt");
    f.start(log);
    f.receive(kLine1);
    f.receive(kLine2);

    // The file may grow by a part of one line only: its write fails part-way, as on a full disk.
    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 2 * 38 + 10;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    f.receive(kLine3);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(f.errors.messages, QStringList{QStringLiteral("Cannot write %1: %2")
                                                .arg(QDir::toNativeSeparators(log), systemErrorText(EFBIG))});
    QVERIFY(f.loggingShown(true));
    QCOMPARE(readFile(log), logged({kLine1, kLine2}));
    f.receive(kLine4);  // the next line is written again
    QCOMPARE(readFile(log), logged({kLine1, kLine2, kLine4}));
    Form1_Toolbar->Button5_Stop->click();
    QVERIFY(f.loggingShown(false));
    QCOMPARE(f.errors.messages.size(), 1);
#endif
}

QTEST_MAIN(TestLogging)
#include "test_logging.moc"
