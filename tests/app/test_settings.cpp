// The settings file: byte-exact writing, the load's tolerance and its failures.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "app/settings_file.h"
#include "platform/errors.h"
#include "platform/whole_file.h"
#include "support/files.h"

using namespace orvanel;
using orvanel::test::readFile;
using orvanel::test::settingsText;
using orvanel::test::writeFile;

namespace {

// What a load applied, and the error it ended with.
struct Applied {
    // Empty as long as load has not handed over that value, which keeps "never called" apart from
    // a value of 0.
    std::optional<int> left, top, port;
    QString error;
};
// The three functions store their values as load calls them, so what was applied before an error
// is still there after the exception. The tests call it as ::load, because inside the class the
// name load means the test slot.
Applied load(SettingsFile& file) {
    Applied a;
    try {
        file.load([&](int v) { a.left = v; }, [&](int v) { a.top = v; }, [&](int v) { a.port = v; });
    } catch (const Error& e) {
        a.error = e.message();
    }
    return a;
}
}  // namespace

// Qt Test calls init before each test function and again before each data row, so each starts in a
// new, empty current folder. Tests therefore may use the current folder and m_dir for the same
// place, until they change the current folder themselves.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void init();
    void temporaryFolderAsDeepAsAsked();
    void savesNineLinesExactly();
    void roundTripsNegativePositions();
    void load_data();
    void load();
    void failedLoadStillLetsSaveReplaceIt();
    void savesToTheBoundPathAfterTheFolderChanged();
    void saveFailureThrows();
    void saveCutShortLeavesTheOldFile_data();
    void saveCutShortLeavesTheOldFile();

private:
    // Kept in a pointer so that init can replace it; the folder of the test before is deleted with
    // the object that it replaces.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSettings::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QDir::setCurrent(m_dir->path());
}

void TestSettings::savesNineLinesExactly() {
    SettingsFile file;
    file.bind(QDir::currentPath());
    // Binding only fixes the path. The file must not exist before the first save.
    QVERIFY(!SettingsFile::existsInCurrentDir());
    file.save({2, 1, 2, 80, 466, 80, 2, 353, 2});
    QVERIFY(SettingsFile::existsInCurrentDir());
    // Each number stands on its own line, and CR LF follows the ninth one too.
    QCOMPARE(readFile(m_dir->filePath("Tavelin.cfg")),
             QByteArray("2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n2\r\n"));
}

void TestSettings::roundTripsNegativePositions() {
    SettingsFile file;
    file.bind(QDir::currentPath());
    file.save({-1920, -8, 3, 4, 5, 6, 7, 8, 12});
    // A second object, so that the values must come from the file and not from what the first one
    // remembers.
    SettingsFile again;
    again.bind(QDir::currentPath());
    const Applied a = ::load(again);
    QCOMPARE(a.error, QString());
    QCOMPARE(a.left, -1920);
    QCOMPARE(a.top, -8);
    QCOMPARE(a.port, 12);  // any number is kept
    QCOMPARE(again.slot(3), QStringLiteral("3"));
    QCOMPARE(again.slotValue(8), 8);
}

// An invalid QVariant in left, top or port means that load must not hand over that value at all.
void TestSettings::load_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QVariant>("left");
    QTest::addColumn<QVariant>("top");
    QTest::addColumn<QVariant>("port");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("slot9");
    const QVariant none;
    QTest::newRow("more than nine lines") << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n")
                                          << QVariant(1) << QVariant(2) << QVariant(9) << QString() << "9";
    QTest::newRow("no final line end") << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n4")
                                       << QVariant(1) << QVariant(2) << QVariant(4) << QString() << "4";
    QTest::newRow("line feeds only") << QByteArray("1\n2\n3\n4\n5\n6\n7\n8\n9\n") << none << none << none
                                     << "'1\n2\n3\n4\n5\n6\n7\n8\n9\n' is not a valid integer value"
                                     << "";
    QTest::newRow("bad top keeps left") << QByteArray("10\r\nx\r\n3\r\n") << QVariant(10) << none << none
                                        << "'x' is not a valid integer value"
                                        << "";
    QTest::newRow("short file fails at port") << QByteArray("10\r\n20\r\n3\r\n") << QVariant(10)
                                              << QVariant(20) << none << "'' is not a valid integer value"
                                              << "";
    QTest::newRow("blanks before a number") << QByteArray("  5\r\n6\r\n\r\n\r\n\r\n\r\n\r\n\r\n 3\r\n")
                                            << QVariant(5) << QVariant(6) << QVariant(3) << QString() << " 3";
    // A huge line is kept only in part, and the error shows only its start.
    const QByteArray digits(10 * 1024 * 1024, '7');
    QTest::newRow("10 MB of digits") << digits << none << none << none
                                     << QStringLiteral("'") + QString(100, QLatin1Char('7')) + QChar(0x2026) +
                                            "' is not a valid integer value"
                                     << "";
    // The overlong line must be skipped up to its own end; otherwise the lines after it would be
    // counted wrongly and port would not be the 9.
    QTest::newRow("huge line 3 is read past")
        << QByteArray("1\r\n2\r\n" + digits + "\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n") << QVariant(1) << QVariant(2)
        << QVariant(9) << QString() << "9";
}

void TestSettings::load() {
    QFETCH(QByteArray, content);
    QFETCH(QVariant, left);
    QFETCH(QVariant, top);
    QFETCH(QVariant, port);
    QFETCH(QString, error);
    QFETCH(QString, slot9);
    writeFile(QDir::current().filePath("Tavelin.cfg"), content);
    SettingsFile file;
    file.bind(QDir::currentPath());
    const Applied a = ::load(file);
    QCOMPARE(a.error, error);
    // An empty optional becomes an invalid QVariant, the same as "none" in the rows, so values
    // that were not handed over can be compared too.
    QCOMPARE(a.left ? QVariant(*a.left) : QVariant(), left);
    QCOMPARE(a.top ? QVariant(*a.top) : QVariant(), top);
    QCOMPARE(a.port ? QVariant(*a.port) : QVariant(), port);
    QCOMPARE(file.slot(9), slot9);
}

void TestSettings::failedLoadStillLetsSaveReplaceIt() {
    writeFile(QDir::current().filePath("Tavelin.cfg"), "1\r\nbad\r\n");
    SettingsFile file;
    file.bind(QDir::currentPath());
    QVERIFY(!::load(file).error.isEmpty());
    QVERIFY(!file.slotValue(3));  // lines after the failure are not read
    file.save({2, 1, 2, 80, 466, 80, 2, 353, 1});
    QCOMPARE(readFile(QDir::current().filePath("Tavelin.cfg")),
             QByteArray("2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n1\r\n"));
}

void TestSettings::savesToTheBoundPathAfterTheFolderChanged() {
    SettingsFile file;
    file.bind(QDir::currentPath());
    QTemporaryDir elsewhere;
    // From here on the current folder and the bound one differ. A save that used the bare file
    // name would put the file into the wrong one.
    QDir::setCurrent(elsewhere.path());
    file.save({1, 2, 3, 4, 5, 6, 7, 8, 9});
    QVERIFY(!SettingsFile::existsInCurrentDir());
    QVERIFY(QFile::exists(m_dir->filePath("Tavelin.cfg")));
}

void TestSettings::saveFailureThrows() {
    SettingsFile file;
    {
        // The folder is deleted at the end of this block, so the save below has a bound path whose
        // folder no longer exists.
        QTemporaryDir gone;
        file.bind(gone.path());
    }
    QVERIFY_THROWS_EXCEPTION(FileWriteError, file.save({1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

void TestSettings::saveCutShortLeavesTheOldFile_data() {
    QTest::addColumn<bool>("killed");
    // The file-size limit stops the save after 13 bytes: by default its signal kills the process
    // right there, in the middle of the save; ignored, the write fails instead.
    QTest::newRow("process killed during the save") << true;
    QTest::newRow("write fails during the save") << false;
}

// A save that does not get to its end leaves the file as it was, byte for byte, and nothing beside
// it: the new file has no name until it is complete.
void TestSettings::saveCutShortLeavesTheOldFile() {
#ifdef Q_OS_WIN
    QSKIP("needs a file size limit (setrlimit) in a forked child; Windows has neither");
#else
    QFETCH(bool, killed);
    const QByteArray before = settingsText({2, 1, 2, 80, 466, 80, 2, 353, 3});
    QVERIFY(writeFile(m_dir->filePath("Tavelin.cfg"), before));
    SettingsFile file;
    file.bind(QDir::currentPath());
    // The save runs in a child process, since the limit and the signal would otherwise hit the
    // test program itself.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child leaves through _exit on each path, so it never returns into the test run and no
    // destructor deletes the folder that the parent still checks. Its exit status carries the
    // result: the errno of the failed write, 100 for another exception, 0 for a save that went
    // through.
    if (child == 0) {
        // Set before the limit, so that the signal's effect is settled before any write can go
        // past it.
        std::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
        const struct rlimit limit {13, 13};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            // These nine lines come to 38 bytes, so a limit of 13 stops the write inside the third
            // line.
            file.save({-1000, 20, 30, 40, 50, 60, 70, 80, 1});
        } catch (const FileWriteError& e) {
            ::_exit(e.errnoValue());
        } catch (...) {
            ::_exit(100);
        }
        ::_exit(0);
    }
    int status = 0;
    // Waits until the child has ended, so the file is checked only after its save was cut short.
    QCOMPARE(::waitpid(child, &status, 0), child);
    if (killed) {
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGXFSZ);
    } else {
        QVERIFY(WIFEXITED(status));
        // The exit status is the errno from the child: EFBIG shows that the size limit stopped the
        // write, not some other error.
        QCOMPARE(WEXITSTATUS(status), EFBIG);
    }
    QCOMPARE(readFile(m_dir->filePath("Tavelin.cfg")), before);
    // Hidden files are listed as well, so a leftover temporary file with a leading dot would be
    // noticed.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Tavelin.cfg"});
#endif
}

// The run whose temporary folder is made long (test_settings_long_paths, on Windows): the folders
// the tests make in it, and their files, the settings among them, are past Windows' 260 characters.
void TestSettings::temporaryFolderAsDeepAsAsked() {
    // In an ordinary run the folder is short and the length check would fail, so the variable has
    // to announce the long one.
    if (!qEnvironmentVariableIsSet("ORVANEL_LONG_TEMP")) QSKIP("the temporary folder is the system's own");
    QTemporaryDir dir;
    // Confirms that the path really is over the limit; otherwise the other tests of that run would
    // pass without having tried a long path.
    QVERIFY2(
        dir.isValid() && QDir::toNativeSeparators(dir.filePath(QStringLiteral("Tavelin.cfg"))).size() > 260,
        qPrintable(dir.path()));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
