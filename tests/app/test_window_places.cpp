// The places of the trends, events and Stability windows: their file beside the settings file,
// read forgivingly and written whole, and windows that come back where they were, never over the
// toolbar.
#include <QDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/resource.h>

#include <csignal>
#endif

#include "app/live_views.h"
#include "app/window_places.h"
#include "logging/events_window.h"
#include "monitor/program_fixture.h"
#include "monitor/trends_window.h"
#include "platform/errors.h"
#include "platform/whole_file.h"
#include "stability/stability_window.h"

using namespace orvanel;
using namespace orvanel::test;

class TestWindowPlaces : public QObject {
    Q_OBJECT
private slots:
    void fileLines_data();
    void fileLines();
    void clearOfTheToolbar_data();
    void clearOfTheToolbar();
    void windowsComeBackWhereTheyWere();
    void failedWriteKeepsTheOldFile();
};

void TestWindowPlaces::fileLines_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("kept");  // as written back
    QTest::newRow("two windows")
        << QByteArray("TrendsWindow 10 20 900 640\r\nEventsWindow -5 300 760 360\r\n")
        << QByteArray("EventsWindow -5 300 760 360\r\nTrendsWindow 10 20 900 640\r\n");
    QTest::newRow("LF only, blanks around")
        << QByteArray("  TrendsWindow 1 2 3 4  \n") << QByteArray("TrendsWindow 1 2 3 4\r\n");
    QTest::newRow("a name of a later version is kept")
        << QByteArray("Form_Future 1 2 3 4\r\n") << QByteArray("Form_Future 1 2 3 4\r\n");
    QTest::newRow("lines that do not parse are left out")
        << QByteArray(
               "TrendsWindow 10 20 900\r\nEventsWindow a b c d\r\n\r\nForm_Stability 1 2 3 4 5\r\n"
               "TrendsWindow 10 20 0 640\r\nTrendsWindow 10 20 900 99999\r\nEventsWindow 999999 1 2 3\r\n"
               "Trends\x01Window 1 2 3 4\r\n\xff\xfe\r\nForm_Stability 7 8 9 10\r\n")
        << QByteArray("Form_Stability 7 8 9 10\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestWindowPlaces::fileLines() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, kept);
    QCOMPARE(WindowPlaces::format(WindowPlaces::parse(text)), kept);
}

void TestWindowPlaces::clearOfTheToolbar_data() {
    // A window's outer rectangle on a 1024 x 768 screen, with the toolbar's frame at its top (0,0 to
    // 700,80) or at its foot (0,687 to 700,767).
    QTest::addColumn<QRect>("outer");
    QTest::addColumn<QRect>("toolbar");
    QTest::addColumn<QPoint>("corner");
    const QRect top(0, 0, 701, 81), foot(0, 687, 701, 81);
    QTest::newRow("clear already") << QRect(100, 200, 400, 300) << top << QPoint(100, 200);
    QTest::newRow("over the toolbar goes below it") << QRect(300, 40, 400, 300) << top << QPoint(300, 89);
    QTest::newRow("beside the toolbar stays") << QRect(710, 10, 300, 300) << top << QPoint(710, 10);
    QTest::newRow("off the right edge") << QRect(900, 300, 400, 300) << top << QPoint(624, 300);
    QTest::newRow("off the bottom, then over the toolbar")
        << QRect(100, 700, 400, 720) << top << QPoint(100, 89);
    QTest::newRow("left of and above the screen") << QRect(-300, -50, 200, 100) << top << QPoint(0, 89);
    QTest::newRow("toolbar at the foot: above it") << QRect(100, 700, 400, 360) << foot << QPoint(100, 319);
    QTest::newRow("toolbar at the foot, no room above either: on the screen")
        << QRect(100, 700, 400, 720) << foot << QPoint(100, 0);
}

void TestWindowPlaces::clearOfTheToolbar() {
    QFETCH(QRect, outer);
    QFETCH(QRect, toolbar);
    QFETCH(QPoint, corner);
    QCOMPARE(WindowPlaces::clearOf(outer, toolbar, QRect(0, 0, 1024, 768)), corner);
}

void TestWindowPlaces::windowsComeBackWhereTheyWere() {
    ProgramFixture f;
    const QByteArray settings = readFile(QStringLiteral("Tavelin.cfg"));
    const QRect toolbar = Form1_Toolbar->frameGeometry();
    const QString file = QDir::current().filePath(WindowPlaces::kFileName);
    QCOMPARE(f.program->liveViews().places().path(), file);

    // First shown at their defaults, clear of the toolbar, even the Stability window the toolbar makes.
    TrendsWindow& trends = f.program->liveViews().trendsWindow();
    EventsWindow& events = f.program->liveViews().eventsWindow();
    trends.show();
    events.show();
    TForm_Stability* stability = Form1_Toolbar->stabilityWindow();
    stability->show();
    for (QWidget* w :
         {static_cast<QWidget*>(&trends), static_cast<QWidget*>(&events), static_cast<QWidget*>(stability)}) {
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY2(!w->frameGeometry().intersects(toolbar), qPrintable(w->objectName()));
    }
    // Moved and sized by the user, closed: the file has them; the settings file is as it was.
    // A size above the window's least, which its faces and style make (592 wide under Wine 10).
    const QSize size = QSize(560, 300).expandedTo(events.minimumSizeHint()).expandedTo(events.minimumSize());
    const QRect placed(QPoint(130, 240), size);
    events.move(placed.topLeft());
    events.resize(size);
    events.hide();
    QCOMPARE(f.program->liveViews().places().placeOf(QStringLiteral("EventsWindow")), placed);
    QVERIFY(readFile(file).contains(
        QStringLiteral("EventsWindow 130 240 %1 %2\r\n").arg(size.width()).arg(size.height()).toLatin1()));
    trends.move(90, 150);
    trends.resize(600, 400);                 // the screen of the tests is 800 x 600
    f.program->liveViews().places().save();  // as when the program ends
    QVERIFY(readFile(file).contains("TrendsWindow 90 150 "));
    QVERIFY(readFile(file).contains("Form_Stability "));
    QCOMPARE(readFile(QStringLiteral("Tavelin.cfg")), settings);

    // The next run puts them back; a place over the toolbar is moved below it.
    QByteArray text = readFile(file);
    text.replace("TrendsWindow 90 150 ", "TrendsWindow 90 10 ");
    QVERIFY(writeFile(file, text));
    f.program.reset();
    f.program = std::make_unique<Program>();
    f.program->showMainWindow();
    EventsWindow& again = f.program->liveViews().eventsWindow();
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(QRect(again.pos(), again.size()), placed);
    TrendsWindow& trendsAgain = f.program->liveViews().trendsWindow();
    trendsAgain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&trendsAgain));
    QCOMPARE(trendsAgain.pos().x(), 90);
    QVERIFY(trendsAgain.pos().y() > Form1_Toolbar->frameGeometry().bottom());
}

void TestWindowPlaces::failedWriteKeepsTheOldFile() {
#ifdef Q_OS_WIN
    QSKIP("needs a file size limit (setrlimit) to make the write fail; Windows has none");
#else
    // A disk that fills up: the old file stays as it was, nothing is left beside it.
    QTemporaryDir dir;
    const QString path = dir.filePath(WindowPlaces::kFileName);
    QVERIFY(writeFile(path, "TrendsWindow 1 2 3 4\r\n"));
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    limit.rlim_cur = 10;
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    QString message;
    try {
        writeFileWhole(path, QByteArray(100, 'x'));
    } catch (const Error& e) {
        message = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);
    QVERIFY2(message.startsWith(QStringLiteral("Cannot write %1: ").arg(path)),
             qPrintable(message + "|" + readFile(path)));
    QCOMPARE(readFile(path), QByteArray("TrendsWindow 1 2 3 4\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{WindowPlaces::kFileName});
#endif
}

QTEST_MAIN(TestWindowPlaces)
#include "test_window_places.moc"
