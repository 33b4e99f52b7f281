// The tray icon and the notifications wired into the program: lines and the port's loss reach
// the tray's look, the toolbar's Notify On menu switches a kind and writes the switch file, and a
// bad switch file is said once without holding the start up.
#include <QAction>
#include <QMenu>
#include <QtTest>

#include "app/desktop_alerts.h"
#include "app/live_views.h"
#include "app/notification_switches.h"
#include "logging/events_window.h"
#include "monitor/program_fixture.h"
#include "monitor/trends_window.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
// Searches the toolbar's actions on each call and keeps no pointer, because the tests destroy and
// remake the program. Gives null when no action carries a menu of that object name.
QMenu* toolbarSwitchMenu() {
    for (QAction* action : Form1_Toolbar->actions())
        if (action->menu() && action->menu()->objectName() == QLatin1String("NotificationSwitchMenu"))
            return action->menu();
    return nullptr;
}
// The key is the action's object name, spelled as the switch file spells it, such as "port-lost".
// Null if the menu or the action is missing, so a caller that uses the result unchecked crashes
// instead of failing cleanly.
QAction* switchAction(const char* key) {
    QMenu* menu = toolbarSwitchMenu();
    return menu ? menu->findChild<QAction*>(QString::fromLatin1(key)) : nullptr;
}
}  // namespace

// QTest runs each private slot as a test of its own, and each one builds its own ProgramFixture.
class TestAlertWiring : public QObject {
    Q_OBJECT
private slots:
    void linesAndThePortReachTheTray();
    void toolbarMenuSwitchesAKindAndWritesTheFile();
    void badSwitchFileIsSaidOnce();
    void trayMenuOpensTheWindowsAndQuits();
};

void TestAlertWiring::linesAndThePortReachTheTray() {
    ProgramFixture f;
    const NotificationRules& rules = f.program->desktopAlerts().rules();
    QVERIFY(f.showMonitor());
    Status holdover;
    holdover.fll = 'H';
    holdover.alarm = 'H';
    QVERIFY(f.take(holdover.bytes()));
    QCOMPARE(rules.trayLook().band, FllBand::Holdover);
    // One string with line breaks, so the three lines must stand next to each other in this order.
    QVERIFY2(rules.trayLook().toolTip.contains(
                 QLatin1String("FLL state: Holdover\nAlarm latch: Holdover expired\nDAC: 8000")),
             qPrintable(rules.trayLook().toolTip));
    const QString port = shownPortName(ProgramFixture::kPort, f.device.slavePath());
    f.device.hangUp();
    // The loss is noticed some time after the hang-up, so this keeps the event loop running and
    // looks again for up to five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(rules.trayLook().toolTip.contains(QStringLiteral("Port %1 lost").arg(port)),
                             5000);
    QVERIFY(f.errors.messages.isEmpty());
}

void TestAlertWiring::toolbarMenuSwitchesAKindAndWritesTheFile() {
    ProgramFixture f;
    QAction* portLost = switchAction("port-lost");
    QVERIFY(portLost && portLost->isCheckable() && portLost->isChecked());
    QCOMPARE(toolbarSwitchMenu()->actions().size(), kNotificationKinds);
    QVERIFY(!QFile::exists(NotificationSwitchFile::kFileName));  // nothing written before a change
    // Triggering a checkable action flips it, here from on to off.
    portLost->trigger();
    QVERIFY(!f.program->desktopAlerts().rules().switches().on(NotificationKind::PortLost));
    // The leading line break means a whole line must match, and the neighbouring kind must still
    // be on.
    QVERIFY(readFile(NotificationSwitchFile::kFileName).contains("\nport-lost=off\nport-back=on\n"));
    QCOMPARE(readFile(QStringLiteral("Tavelin.cfg")), designSettings(ProgramFixture::kPort));

    // The next start reads it.
    f.program.reset();
    // The old program is destroyed first: assigning alone would build the new one while the old
    // still lived. The portLost pointer belongs to the old menu, so the action is looked up again
    // below.
    f.program = std::make_unique<Program>();
    QVERIFY(!switchAction("port-lost")->isChecked());
    QVERIFY(switchAction("port-back")->isChecked());
    QVERIFY(!f.program->desktopAlerts().rules().switches().on(NotificationKind::PortLost));
    QVERIFY(f.errors.messages.isEmpty());
}

void TestAlertWiring::badSwitchFileIsSaidOnce() {
    ProgramFixture f;
    f.program.reset();
    // The first line misspells its key and the second is good, which shows whether reading goes on
    // past a bad line.
    QVERIFY(writeFile(NotificationSwitchFile::kFileName, "port-lots=off\nport-back=off\n"));
    f.program = std::make_unique<Program>();
    QVERIFY(f.errors.messages.isEmpty());  // not while the program is being made
    // The message arrives only once the event loop runs, which this wait does.
    QTRY_COMPARE(f.errors.messages.size(), 1);
    QVERIFY2(
        f.errors.messages[0].contains(QLatin1String("Tavelin_Notifications.cfg, line 1: 'port-lots=off'")),
        qPrintable(f.errors.messages[0]));
    QVERIFY(!switchAction("port-back")->isChecked());
    // Gives a second message time to turn up; the count must stay at one.
    QTest::qWait(50);
    QCOMPARE(f.errors.messages.size(), 1);
}

// The tray's menu: the switches, the trends and the event log, the toolbar, and Quit, which saves
// the settings as the toolbar's Quit does.
void TestAlertWiring::trayMenuOpensTheWindowsAndQuits() {
    ProgramFixture f;
    QMenu& menu = f.program->desktopAlerts().trayMenu();
    QStringList texts;
    for (QAction* action : menu.actions())
        if (!action->isSeparator()) texts << action->text();
    QCOMPARE(texts, (QStringList{"&Notify On", "Trends...", "Event Log...", "Show &Toolbar", "&Quit"}));
    for (QAction* action : menu.actions())
        if (action->text() == QLatin1String("Trends...")) action->trigger();
    QVERIFY(f.program->liveViews().trendsWindow().isVisible());
    for (QAction* action : menu.actions())
        if (action->text() == QLatin1String("Event Log...")) action->trigger();
    QVERIFY(f.program->liveViews().eventsWindow().isVisible());
    // With the file gone, the text compared below can only have been written by Quit.
    QFile::remove(QStringLiteral("Tavelin.cfg"));
    // The file is read straight after, with no event loop between, so the saving has to happen
    // within the trigger itself.
    menu.findChild<QAction*>(QStringLiteral("TrayQuit"))->trigger();
    QCOMPARE(readFile(QStringLiteral("Tavelin.cfg")), designSettings(ProgramFixture::kPort));
    QVERIFY(f.errors.messages.isEmpty());
}

QTEST_MAIN(TestAlertWiring)
#include "test_alert_wiring.moc"
