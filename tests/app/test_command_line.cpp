// The command lines of the built program and emulator (--help, --version, bad usage), and the
// working folder of a start from the desktop entry.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "app/command_line.h"
#include "support/files.h"

using namespace orvanel;

namespace {
// What a child process left behind. A status of -1 covers a failed start, a timeout and a crash
// alike. The tests expect 0 or 1, so none of these can pass for an answer.
struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the binary that the environment variable program names to its end, in the test's
// environment or, with noDisplay, as in a terminal without any display.
Run run(const QString& program, const QStringList& args, bool noDisplay = false) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The xcb platform needs an X server, so with DISPLAY gone a child that set up its window
    // system before answering would stop with an error. Exit status 0 then shows that the answer
    // came first.
    if (noDisplay) {
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
    }
    p.setProcessEnvironment(env);
    // The parameter holds the name of a variable, not a path. If that variable is unset, the
    // program name is empty, the start fails, waitForFinished() returns false and the caller gets
    // an empty Run.
    p.start(qEnvironmentVariable(qPrintable(program)), args);
    if (!p.waitForFinished(30000)) {
        // The second wait lets the killed child end before p is destroyed. Whatever it printed is
        // dropped.
        p.kill();
        p.waitForFinished();
        return {};
    }
    // After a crash exitCode() has no meaning, so it is replaced by -1 and cannot match an
    // expected status by chance.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}
}  // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void information_data();
    void information();
    void badUsage_data();
    void badUsage();
    void desktopEntryStartWorksInItsOwnFolder();
    void desktopWorkingFolderIsMadeOrRefused();
};

void TestCommandLine::information_data() {
    QTest::addColumn<QString>("program");  // the environment variable naming the binary
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");  // texts on standard output
    const QString version = QStringLiteral(ORVANEL_VERSION);
    // The folder is worked out in this process and looked for in the child's output. The two agree
    // because run() hands on this process's environment, XDG_DATA_HOME included.
    QTest::newRow("program --help") << "ORVANEL_APP" << QStringList{"--help"}
                                    << QStringList{"Usage: ",
                                                   "-h, --help",
                                                   "-v, --version",
                                                   "--desktop-entry",
                                                   QDir::toNativeSeparators(orvanel::desktopWorkingFolder()),
                                                   "Tavelin.cfg"};
    QTest::newRow("program -h") << "ORVANEL_APP" << QStringList{"-h"} << QStringList{"--desktop-entry"};
    QTest::newRow("program --version")
        << "ORVANEL_APP" << QStringList{"--version"} << QStringList{"orvanel-tavelin " + version + "\n"};
    // -platform and its value are Qt's own, so the program has to pass over both and still find
    // -v, not refuse xcb as a stray argument.
    QTest::newRow("program, a window system option, -v")
        << "ORVANEL_APP" << QStringList{"-platform", "xcb", "-v"}
        << QStringList{"orvanel-tavelin " + version + "\n"};
    QTest::newRow("emulator --help") << "ORVANEL_SIM" << QStringList{"--help"}
                                     << QStringList{"Usage: ", "-h, --help", "-v, --version", "--link <PATH>",
                                                    "--window-ms <N>"};
    QTest::newRow("emulator --version")
        << "ORVANEL_SIM" << QStringList{"--version"} << QStringList{"orvanel-sim " + version + "\n"};
}

// Both answer in a terminal without a display.
void TestCommandLine::information() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    const Run r = run(program, args, true);
    QCOMPARE(r.status, 0);
    const QString out = QString::fromLocal8Bit(r.out);
    for (const QString& text : expected) QVERIFY2(out.contains(text), qPrintable(text + " not in:\n" + out));
    // A version answer has to be the whole output, while contains() above would accept other text
    // around it.
    if (args.contains("--version") || args.contains("-v")) QCOMPARE(out, expected.first());
}

void TestCommandLine::badUsage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'";
    QTest::newRow("argument") << QStringList{"Tavelin.cfg"} << "unexpected argument 'Tavelin.cfg'";
}

void TestCommandLine::badUsage() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run r = run("ORVANEL_APP", args);
    QCOMPARE(r.status, 1);
    QVERIFY(r.out.isEmpty());
    // Only the last line counts, so text written to standard error before it does no harm.
    // trimmed() removes the final line end, which would otherwise leave an empty last piece.
    // split() returns at least one piece, so constLast() holds for empty output too.
    const QList<QByteArray> lines = r.err.trimmed().split('\n');
    QVERIFY2(lines.constLast().startsWith("orvanel-tavelin: ") &&
                 lines.constLast().contains(message.toLocal8Bit()),
             r.err.constData());
}

// The process's current folder, as the system sees it, is where the settings file and the scratch
// files go.
void TestCommandLine::desktopEntryStartWorksInItsOwnFolder() {
#ifndef Q_OS_LINUX
    QSKIP("reads the process's folder from /proc");
#else
    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    QVERIFY(QDir().mkpath(home));
    const QString data = dir.filePath("data/share");  // missing: the program makes it
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", data);
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));  // no ports folder: COM ports stay unresolved
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(home);
    p.start(qEnvironmentVariable("ORVANEL_APP"), {"--desktop-entry"});
    QVERIFY(p.waitForStarted());
    const QString cwd = QStringLiteral("/proc/%1/cwd").arg(p.processId());
    const QString expected = QFileInfo(data + "/Orvanel_Tavelin").absoluteFilePath();
    // The link is polled because the program changes its folder some time after waitForStarted()
    // returns; until then it still points to home.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(cwd).symLinkTarget(), expected, 20000);
    QVERIFY(p.state() == QProcess::Running);
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    // Nothing may be left in the folder the program was started from.
    QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
#endif
}

void TestCommandLine::desktopWorkingFolderIsMadeOrRefused() {
#ifndef Q_OS_UNIX
    QSKIP("the data folder comes from XDG_DATA_HOME on Unix systems only");
#else
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    // This test calls the function in its own process, so it changes the environment and the
    // current folder of the test program itself.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("a/b")));
    QString error;
    QVERIFY(enterDesktopWorkingFolder(error));
    QCOMPARE(QDir::currentPath(), QFileInfo(dir.filePath("a/b/Orvanel_Tavelin")).absoluteFilePath());
    QVERIFY(error.isEmpty());
    // The refused case below expects the current folder to be the starting one, so the first
    // success has to be undone here.
    QDir::setCurrent(before);

    // A data folder that cannot be made leaves the program where it was started, and says so.
    QVERIFY(test::writeFile(dir.filePath("file"), "x"));
    // The data folder is now a regular file. No folder can be made below a file, whatever rights
    // the user has.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("file")));
    QVERIFY(!enterDesktopWorkingFolder(error));
    QCOMPARE(QDir::currentPath(), before);
    QVERIFY2(error.contains(dir.filePath("file/Orvanel_Tavelin")) && error.contains(before),
             qPrintable(error));
    qunsetenv("XDG_DATA_HOME");
#endif
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
