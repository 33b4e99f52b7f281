#pragma once
// Alarms that reach the user outside the program's windows: the tray icon and the desktop
// notifications, fed from what a device session publishes (its lines, its link's loss and return,
// whether its receive cycle runs). The one place that wires them, made by Program once the windows
// exist.
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

#include "app/desktop_notifier.h"
#include "app/notification_rules.h"
#include "app/notification_switches.h"
#include "app/state_tray_icon.h"

class QMenu;

namespace orvanel {

class DeviceSession;
class TForm1_Toolbar;
class TForm_Terminal;

class DesktopAlerts : public QObject {
    Q_OBJECT
public:
    // folder: the working folder, which holds the switch file. The toolbar (raised from the tray,
    // its Quit, its menu of switches) and the monitor (its trends and event log actions) outlive
    // the alerts.
    DesktopAlerts(const QString& folder, DeviceSession& session, TForm1_Toolbar& toolbar,
                  TForm_Terminal& monitor);
    ~DesktopAlerts() override;

    const NotificationRules& rules() const { return m_rules; }
    QMenu& switchMenu() { return *m_switchMenu; }
    QMenu& trayMenu() { return *m_trayMenu; }
    StateTrayIcon& trayIcon() { return *m_tray; }

signals:
    // No status line for two windows began (text: since when) or ended (text: after how long),
    // whether or not its notification is switched on.
    void silenceChanged(bool begun, const QString& text);

private:
    void deliver(const std::vector<Notification>& notifications);
    void switchChanged(NotificationKind kind, bool on);
    void raiseToolbar();
    QString portName() const;

    DeviceSession& m_session;
    TForm1_Toolbar& m_toolbar;
    NotificationRules m_rules;
    NotificationSwitchFile m_switchFile;
    std::unique_ptr<QMenu> m_trayMenu;
    QMenu* m_switchMenu;  // in the tray's menu and the toolbar's
    std::unique_ptr<StateTrayIcon> m_tray;
    std::unique_ptr<DesktopNotifier> m_notifier;
    QTimer m_tick;
    QString m_openedPort;  // the port and its device when it was last opened
};

}  // namespace orvanel
