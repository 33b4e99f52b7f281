// The trends and the event log kept over a restart of the built program against the emulator: the
// lines of both runs in the trend file with the run between them, the end and the start in the
// event file; and after a power cut that tore the trend file's last line, the next run drops that
// tail, keeps the lines before it and goes on appending, with no box.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>
#include <csignal>

#include "program_ui.h"

using namespace orvanel::e2e;

namespace {
const QString kTrends = QStringLiteral("Tavelin_Trends.txt");
const QString kEventFile = QStringLiteral("Tavelin_Events.txt");

QList<QByteArray> entryLines(const QByteArray& file) {
    QList<QByteArray> lines = file.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QByteArray& line : lines) line.chop(1);  // CR
    return lines;
}
bool isTrendLine(const QByteArray& line) {
    return line.size() == 44;
}
qint64 lineTime(const QByteArray& line) {
    return QDateTime::fromString(QString::fromLatin1(line.left(24)), Qt::ISODateWithMs).toMSecsSinceEpoch();
}
int trendLines(const QByteArray& file) {
    int n = 0;
    for (const QByteArray& line : entryLines(file)) n += isTrendLine(line);
    return n;
}
}  // namespace

class TestHistoryEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void historyKeptOverARestart();
    void tornTrendFileMendedAfterAPowerCut();

private:
    // Starts the program with its monitor open, waits until the trend file has `lines` trend lines
    // in all, and ends it with SIGTERM (as a logout does: the program's end is an event).
    void runUntil(Scene& scene, int lines);

    std::unique_ptr<Desktop> m_desktop;
    const Xvfb* m_x = nullptr;  // its server and its user
    const User* m_user = nullptr;
};

void TestHistoryEndToEnd::initTestCase() {
    QVERIFY2(!qEnvironmentVariable("ORVANEL_APP").isEmpty(), "ORVANEL_APP names the built program");
    m_desktop = std::make_unique<Desktop>(Desktop::Bare);
    QVERIFY2(m_desktop->up(), qPrintable(m_desktop->failure()));
    m_x = &m_desktop->x();
    m_user = &m_desktop->user();
}

void TestHistoryEndToEnd::runUntil(Scene& scene, int lines) {
    auto app = scene.startApp(*m_x);
    const QString bar = m_user->window(kToolbar);
    QVERIFY(!bar.isEmpty());
    m_user->click(bar, toolbar::Monitor.x(), toolbar::Monitor.y());
    QVERIFY(!m_user->window(kMonitor).isEmpty());
    QVERIFY2(waitFor([&] { return trendLines(scene.read(QDir(scene.work()).filePath(kTrends))) >= lines; }),
             scene.read(QDir(scene.work()).filePath(kTrends)).constData());
    QCOMPARE(app->stop(), 0);
}

void TestHistoryEndToEnd::historyKeptOverARestart() {
    Scene scene;
    scene.writeSettings(1);
    auto sim = scene.startSim(*m_x, 1, {QStringLiteral("--window-ms"), QStringLiteral("300")});
    QVERIFY(sim->running());
    runUntil(scene, 3);
    const QString trendsPath = QDir(scene.work()).filePath(kTrends);
    const int before = trendLines(scene.read(trendsPath));
    QThread::msleep(2000);  // the program not running
    runUntil(scene, before + 3);

    // Run line, the first run's lines, run line, the second run's: no line of the second run
    // before its run line, and the time between the runs a gap of the not running.
    const QList<QByteArray> trends = entryLines(scene.read(trendsPath));
    QCOMPARE(trends.first(), QByteArray("Orvanel Tavelin trends 1"));
    QList<int> runs;
    for (int i = 1; i < trends.size(); ++i) {
        QVERIFY2(isTrendLine(trends[i]) || trends[i].endsWith("Z run"), trends[i].constData());
        if (!isTrendLine(trends[i])) runs << i;
    }
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[0], 1);
    const QByteArray lastBefore = trends[runs[1] - 1], firstAfter = trends[runs[1] + 1];
    QVERIFY(isTrendLine(lastBefore) && isTrendLine(firstAfter));
    QVERIFY2(lineTime(firstAfter) - lineTime(lastBefore) >= 2000, (lastBefore + " / " + firstAfter).constData());
    QVERIFY(lineTime(trends[runs[1]]) > lineTime(lastBefore));

    // Started, ended, started, ended, in that order.
    QStringList programLines;
    for (const QByteArray& line : entryLines(scene.read(QDir(scene.work()).filePath(kEventFile))))
        if (line.contains(" Orvanel Tavelin ")) programLines << QString::fromUtf8(line.mid(25));
    QCOMPARE(programLines.size(), 4);
    for (int i = 0; i < 4; ++i)
        QVERIFY2(programLines[i].endsWith(i % 2 ? QLatin1String(" ended") : QLatin1String(" started")),
                 qPrintable(programLines.join(QLatin1Char('\n'))));
}

void TestHistoryEndToEnd::tornTrendFileMendedAfterAPowerCut() {
    Scene scene;
    scene.writeSettings(1);
    auto sim = scene.startSim(*m_x, 1, {QStringLiteral("--window-ms"), QStringLiteral("300")});
    QVERIFY(sim->running());
    const QString trendsPath = QDir(scene.work()).filePath(kTrends);
    {
        auto app = scene.startApp(*m_x);
        const QString bar = m_user->window(kToolbar);
        QVERIFY(!bar.isEmpty());
        m_user->click(bar, toolbar::Monitor.x(), toolbar::Monitor.y());
        QVERIFY(!m_user->window(kMonitor).isEmpty());
        QVERIFY(waitFor([&] { return trendLines(scene.read(trendsPath)) >= 4; }));
        app->signal(SIGKILL);  // the power goes
        QVERIFY(app->waitForExit(kPatience));
    }
    // ... in the middle of a line's write.
    QByteArray torn = scene.read(trendsPath);
    torn.chop(17);
    QFile file(trendsPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(torn), torn.size());
    file.close();
    const QByteArray whole = torn.left(torn.lastIndexOf('\n') + 1);
    const int wholeLines = trendLines(whole);

    runUntil(scene, wholeLines + 3);
    QVERIFY(m_user->windows(kErrorBox).isEmpty());
    const QByteArray now = scene.read(trendsPath);
    QVERIFY2(now.startsWith(whole), now.constData());
    const QList<QByteArray> after = entryLines(now.mid(whole.size()));
    QVERIFY(!after.isEmpty() && after.first().endsWith("Z run"));
    for (const QByteArray& line : after.mid(1)) QVERIFY2(isTrendLine(line), line.constData());
    const QByteArray events = scene.read(QDir(scene.work()).filePath(kEventFile));
    const QByteArray said = QStringLiteral(
                                " ended in a line cut short (a power cut or a kill while it was written): "
                                "its %1 bytes dropped, the %2 lines before it kept")
                                .arg(torn.size() - whole.size())
                                .arg(entryLines(whole).size() - 1)
                                .toUtf8();
    QVERIFY2(events.contains(said), events.constData());
}

QTEST_GUILESS_MAIN(TestHistoryEndToEnd)
#include "test_history_e2e.moc"
