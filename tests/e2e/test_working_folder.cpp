// The folder the built program works in, as users meet it: a second start in a folder where one
// runs (the desktop entry twice) brings that one forward and ends, while a start in a folder of its
// own runs beside it; what kills left of saves is removed at start; a folder this user may not
// write (tried as a user without rights, as a zip unpacked under Program Files is) is said once at
// start, and Quit and the close box still end the program; and folders and files whose names are
// not UTF-8 work from the command line.
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "program_ui.h"
#include "support/files.h"

using namespace orvanel::e2e;

namespace {

// With ORVANEL_E2E_SCREENSHOTS naming a folder, the screen as it is, kept there under name.
void keepScreenshot(const User& user, const QString& name) {
    const QString folder = qEnvironmentVariable("ORVANEL_E2E_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QTest::qWait(500);  // drawn
    user.screenshot(QStringLiteral("root")).save(QDir(folder).filePath(name));
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A user of the machine's own, made for the test and removed with it: one who owns nothing here.
class UserWithoutRights {
public:
    UserWithoutRights() : m_name(QStringLiteral("orvanel-e2e-%1").arg(::getpid())) {
        if (QProcess::execute(QStringLiteral("useradd"),
                              {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                               QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"),
                               QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), m_name}) != 0)
            return;
        if (const passwd* entry = ::getpwnam(m_name.toLatin1().constData())) {
            m_uid = entry->pw_uid;
            m_gid = entry->pw_gid;
        }
    }
    ~UserWithoutRights() {
        if (m_uid >= 0) QProcess::execute(QStringLiteral("userdel"), {m_name});
    }
    UserWithoutRights(const UserWithoutRights&) = delete;
    UserWithoutRights& operator=(const UserWithoutRights&) = delete;
    bool made() const { return m_uid >= 0; }
    int uid() const { return m_uid; }
    int gid() const { return m_gid; }
    // The command that runs a program as this user, with no groups and no privileges.
    QStringList as(const QString& program) const {
        return {QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=-all"), program};
    }

private:
    QString m_name;
    int m_uid = -1, m_gid = -1;
};
}  // namespace

class TestWorkingFolder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondStartInAFolderBringsTheFirstForward();
    void folderThatCannotBeWrittenAsAUserWithoutRights();
    void folderAndRecorderCsvNotInUtf8_data();
    void folderAndRecorderCsvNotInUtf8();

private:
    std::unique_ptr<Desktop> m_desktop;
    const Xvfb* m_x = nullptr;  // its server and its user
    const User* m_user = nullptr;
};

void TestWorkingFolder::initTestCase() {
    QVERIFY2(!qEnvironmentVariable("ORVANEL_APP").isEmpty(), "ORVANEL_APP names the built program");
    m_desktop = std::make_unique<Desktop>(Desktop::Framed);
    QVERIFY2(m_desktop->up(), qPrintable(m_desktop->failure()));
    m_x = &m_desktop->x();
    m_user = &m_desktop->user();
}

void TestWorkingFolder::secondStartInAFolderBringsTheFirstForward() {
    Scene scene;
    scene.writeSettings(1);
    // What kills inside saves left, and a file of the user's that only looks like it.
    const QStringList leftovers{".Tavelin.cfg.k3j9x1.tmp", ".Tavelin_Trends.txt.0a1b2c.tmp",
                                ".Tavelin_Windows.cfg.zz.tmp", ".Tavelin.probe.7f.tmp"};
    for (const QString& name : leftovers)
        QVERIFY(orvanel::test::writeFile(QDir(scene.work()).filePath(name), "part"));
    QVERIFY(orvanel::test::writeFile(QDir(scene.work()).filePath(".Tavelin.cfg.notes"), "mine"));

    auto first = scene.startApp(*m_x);
    const QString bar = m_user->window(kToolbar);
    QVERIFY2(!bar.isEmpty(), first->output().constData());
    for (const QString& name : leftovers) QVERIFY2(!entries(scene.work()).contains(name), qPrintable(name));
    QVERIFY(entries(scene.work()).contains(".Tavelin.cfg.notes"));
    QCOMPARE(scene.read(QStringLiteral("Tavelin.lock")).trimmed(), QByteArray::number(first->pid()));

    // The first is out of sight when the desktop entry is pressed again.
    m_user->xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), bar});
    QVERIFY(waitFor([&] { return m_user->windows(kToolbar).isEmpty(); }));
    auto second = scene.startApp(*m_x);
    const QString box = m_user->window(kErrorBox);
    QVERIFY2(!box.isEmpty(), second->output().constData());
    QVERIFY(waitFor([&] { return second->output().contains("runs in this folder already"); }));
    keepScreenshot(*m_user, QStringLiteral("folder-second-start.png"));
    QVERIFY2(second->output().contains(
                 QStringLiteral("process %1) and is brought to the front").arg(first->pid()).toUtf8()),
             second->output().constData());
    QVERIFY(waitFor([&] { return m_user->windows(kToolbar).size() == 1; }));  // the first's, forward again
    m_user->key(box, QStringLiteral("Return"));
    QVERIFY(second->waitForExit(kPatience));
    QCOMPARE(second->exitCode(), 1);
    QVERIFY(first->running());

    // A program asked to work in a folder of its own runs beside it.
    const QString other = scene.path(QStringLiteral("second device"));
    QVERIFY(QDir().mkpath(other));
    QVERIFY(orvanel::test::writeFile(QDir(other).filePath("Tavelin.cfg"), orvanel::test::designSettings(2)));
    Process beside(qEnvironmentVariable("ORVANEL_APP"), {QStringLiteral("--folder"), other}, scene.work(),
                   scene.environment(*m_x));
    QVERIFY2(waitFor([&] { return m_user->windows(kToolbar).size() == 2; }), beside.output().constData());
    QVERIFY(QFileInfo::exists(QDir(other).filePath(QStringLiteral("Tavelin.lock"))));
    QVERIFY2(beside.stop() == 0, beside.output().constData());
    QVERIFY2(first->stop() == 0, first->output().constData());
    QVERIFY(entries(other).contains(QStringLiteral("Tavelin.cfg")));
}

// Tried as a user who may only read the program's folder: said once at start, nothing more while
// the device's lines come and the history is not kept, and Quit (and the close box) say the
// settings cannot be saved and end the program; nothing is made in the folder.
void TestWorkingFolder::folderThatCannotBeWrittenAsAUserWithoutRights() {
    if (::geteuid() != 0) QSKIP("making a user needs root; as this user, make the folder read-only by hand");
    const UserWithoutRights user;
    if (!user.made()) QSKIP("useradd could not make a user here");
    Scene scene;
    scene.writeSettings(1);
    const QString root = QFileInfo(scene.work()).absolutePath();
    for (const QString& folder :
         {root, scene.work(), root + QStringLiteral("/config"),
          root + QStringLiteral("/config/Orvanel_Tavelin"), QFileInfo(scene.portLink(1)).absolutePath()})
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(QDir(scene.work()).filePath("Tavelin.cfg")).constData(), 0644) == 0);
    // The user's own home and runtime folders, as a login gives them.
    const QString home = scene.path(QStringLiteral("home")), runtime = scene.path(QStringLiteral("runtime"));
    for (const QString& folder : {home, runtime}) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chown(QFile::encodeName(folder).constData(), user.uid(), user.gid()) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
    }
    const QString sent = scene.path(QStringLiteral("sent.bin"));
    auto sim = scene.startSim(
        *m_x, 1,
        {QStringLiteral("--window-ms"), QStringLiteral("400"), QStringLiteral("--record-sent"), sent});
    QVERIFY(sim->running());
    // The pseudo-terminal is the emulator's (root's): this user may use it, as a dialout member a port.
    QVERIFY(waitFor([&] { return sim->output().contains('\n'); }));
    const QByteArray pty = sim->output().left(sim->output().indexOf('\n')).trimmed();
    QVERIFY2(::chmod(pty.constData(), 0666) == 0, pty.constData());

    QStringList environment = scene.environment(*m_x);
    environment << QStringLiteral("HOME=") + home << QStringLiteral("XDG_RUNTIME_DIR=") + runtime;
    // The program as installed for everyone: the build tree may sit where this user cannot reach
    // it (a clone in root's home), and the program needs nothing beside itself.
    const QString app = root + QStringLiteral("/orvanel-tavelin");
    QVERIFY(QFile::copy(qEnvironmentVariable("ORVANEL_APP"), app));
    QVERIFY(::chmod(QFile::encodeName(app).constData(), 0755) == 0);
    const auto start = [&] {
        return std::make_unique<Process>(QStringLiteral("setpriv"), user.as(app), scene.work(), environment);
    };
    {
        auto app = start();
        QVERIFY2(!m_user->window(kToolbar).isEmpty(), app->output().constData());
        QVERIFY2(!m_user->window(kErrorBox).isEmpty(), app->output().constData());  // said at start
        keepScreenshot(*m_user, QStringLiteral("folder-not-writable-start.png"));
        QCOMPARE(dismissErrorBoxes(*m_user), 1);
        const QString bar = m_user->window(kToolbar);
        m_user->click(bar, toolbar::Monitor.x(), toolbar::Monitor.y());
        QVERIFY(!m_user->window(kMonitor).isEmpty());
        const qsizetype before = scene.read(sent).count('\n');
        QVERIFY(waitFor([&] { return scene.read(sent).count('\n') >= before + 6; }));
        QVERIFY(m_user->windows(kErrorBox).isEmpty());  // nothing more: the history is not kept, and said so
        // Quit: the settings cannot be saved. Cancel keeps the program; Quit Without Saving ends it.
        m_user->click(bar, toolbar::Quit.x(), toolbar::Quit.y());
        QString box = m_user->window(kErrorBox);
        QVERIFY(!box.isEmpty());
        m_user->key(box, QStringLiteral("Escape"));
        QVERIFY(waitFor([&] { return m_user->windows(kErrorBox).isEmpty(); }));
        QVERIFY(app->running());
        m_user->click(bar, toolbar::Quit.x(), toolbar::Quit.y());
        box = m_user->window(kErrorBox);
        QVERIFY(!box.isEmpty());
        keepScreenshot(*m_user, QStringLiteral("folder-not-writable-quit.png"));
        m_user->key(box, QStringLiteral("alt+q"));
        QVERIFY2(app->waitForExit(kPatience), app->output().constData());
        QCOMPARE(app->exitCode(), 0);
    }
    {
        // The close box the same way.
        auto app = start();
        QVERIFY(!m_user->window(kErrorBox).isEmpty());
        QCOMPARE(dismissErrorBoxes(*m_user), 1);
        m_user->close(m_user->window(kToolbar));
        const QString box = m_user->window(kErrorBox);
        QVERIFY(!box.isEmpty());
        m_user->key(box, QStringLiteral("alt+q"));
        QVERIFY2(app->waitForExit(kPatience), app->output().constData());
        QCOMPARE(app->exitCode(), 0);
    }
    QCOMPARE(entries(scene.work()), QStringList{"Tavelin.cfg"});
    QCOMPARE(sim->stop(), 0);
}

void TestWorkingFolder::folderAndRecorderCsvNotInUtf8_data() {
    orvanel::test::addLocaleRows();
}

// A folder and a recorder's CSV named in an older system's code page, given on the command line
// in either locale: the program works in the folder (made under the bytes given, and held there)
// and follows the file.
void TestWorkingFolder::folderAndRecorderCsvNotInUtf8() {
    QFETCH(QString, locale);
    Scene scene;
    const QByteArray root = QFile::encodeName(QFileInfo(scene.work()).absolutePath());
    const QByteArray folder = root + "/Messwerte-\xe4\xff", csv = root + "/rec-\xe9.csv";
    const auto cleanUp = qScopeGuard([&] {
        for (const char* name : {"/Tavelin.cfg", "/Tavelin.lock", "/Tavelin_Trends.txt",
                                 "/Tavelin_Events.txt", "/Tavelin_Windows.cfg"})
            ::unlink((folder + name).constData());
        ::rmdir(folder.constData());
        ::unlink(csv.constData());
    });
    {
        const int fd = ::open(csv.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        const QByteArray rows =
            "time_utc,kind,fll_state,alarm_latch,dac_value,frequency_change,change_type,sampled_frequency,"
            "frequency_offset,sample_counter,accumulated_difference,timestamp,holdover_counter,S,F,L,H,W,N,O,"
            "X,M\n"
            "2026-12-21T02:00:00.000Z,status,L,.,8000,.,.,26624,0,1,0,1,0,,,,,,,,,\n";
        QCOMPARE(::write(fd, rows.constData(), size_t(rows.size())), ssize_t(rows.size()));
        ::close(fd);
    }
    QStringList environment = scene.environment(*m_x);
    environment << QStringLiteral("R=") + QFile::decodeName(root) << QStringLiteral("LC_ALL=") + locale;
    Process app(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("exec \"$0\" --folder \"$R/$(printf 'Messwerte-\\344\\377')\" --recorder-csv "
                                "\"$R/$(printf 'rec-\\351.csv')\""),
                 qEnvironmentVariable("ORVANEL_APP")},
                scene.work(), environment);
    // A first run in the new folder: the port window, then the toolbar.
    const QString port = m_user->window(kPortSelect);
    QVERIFY2(!port.isEmpty(), app.output().constData());
    QVERIFY(!m_user->window(QStringLiteral("Orvanel Recorder Trends - rec-\uFFFD.csv")).isEmpty());
    QVERIFY2(m_user->windows(kErrorBox).isEmpty(), app.output().constData());
    // The folder made under the bytes given, and held there.
    QCOMPARE(orvanel::test::readBytesNamed(folder + "/Tavelin.lock").trimmed(),
             QByteArray::number(app.pid()));
    QVERIFY2(app.stop() == 0, app.output().constData());
}

QTEST_GUILESS_MAIN(TestWorkingFolder)
#include "test_working_folder.moc"
