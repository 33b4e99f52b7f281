#pragma once
// Sends notifications to the desktop's notification service (org.freedesktop.Notifications on
// the session bus) without waiting for it: every call is asynchronous, so that a slow, hung or
// missing service never holds up the receive cycle. A newer notification on the same matter
// replaces the one on screen. Without the service (or on Windows), the tray icon's balloon
// shows it, when there is a tray.
#include <QObject>
#include <map>

#include "app/notification_rules.h"

class QSystemTrayIcon;

namespace orvanel {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // A call the service has not answered in this time has failed.
    static constexpr int kCallTimeoutMs = 10000;

    explicit DesktopNotifier(QSystemTrayIcon& tray, QObject* parent = nullptr);
    void show(const Notification& notification);

private:
    void showBalloon(const Notification& notification);

    QSystemTrayIcon& m_tray;
    std::map<NotificationTopic, quint32> m_shownIds;  // the service's id of what shows per matter
    bool m_failureSaid = false;
};

}  // namespace orvanel
