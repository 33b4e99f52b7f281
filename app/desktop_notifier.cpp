/*
 * Sends each notification as an asynchronous Notify call and lets the reply, handled later from
 * the event loop, decide the rest. A good reply leaves the service's id under the notification's
 * topic, for the next call on that topic to replace; an error shows the same notification as a
 * tray balloon instead. Without a bus connection, or in a build without D-Bus, the balloon is used
 * at once.
 */
#include "app/desktop_notifier.h"

#include <QSystemTrayIcon>
#include <QtDebug>

#ifdef ORVANEL_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace orvanel {

DesktopNotifier::DesktopNotifier(QSystemTrayIcon& tray, QObject* parent) : QObject(parent), m_tray(tray) {
#ifdef ORVANEL_HAVE_DBUS
    // Connected at start-up, before the receive cycle runs, not at the first notification.
    QDBusConnection::sessionBus();
#endif
}

// With the tray icon hidden, or on a platform without balloons, the notification is dropped
// silently.
void DesktopNotifier::showBalloon(const Notification& notification) {
    if (!m_tray.isVisible() || !QSystemTrayIcon::supportsMessages()) return;
    m_tray.showMessage(notification.summary, notification.body,
                       notification.urgent ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}

#ifdef ORVANEL_HAVE_DBUS
void DesktopNotifier::show(const Notification& notification) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        showBalloon(notification);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const auto shown = m_shownIds.find(notification.topic);
    // The service expects urgency as a byte, hence uchar: a plain int would travel as another
    // D-Bus type. 2 is critical, 1 normal.
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue<uchar>(notification.urgent ? 2 : 1)},
        {QStringLiteral("category"),
         notification.urgent ? QStringLiteral("device.error") : QStringLiteral("device")},
        {QStringLiteral("desktop-entry"), QStringLiteral(ORVANEL_APP_ID)},
    };
    // Order and integer types follow Notify's signature. Id 0 asks for a new notification, the
    // empty list means no actions, and -1 leaves the display time to the service.
    call << QStringLiteral("Orvanel Tavelin") << (shown != m_shownIds.end() ? shown->second : quint32(0))
         << QStringLiteral(ORVANEL_APP_ID) << notification.summary << notification.body << QStringList()
         << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    // The notification is captured by copy, since the caller's may be gone when the reply comes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notification](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<quint32> reply = *w;
                if (!reply.isError()) {
                    m_shownIds[notification.topic] = reply.value();
                    m_failureSaid = false;
                    return;
                }
                // One warning per run of failures: the next success clears the flag.
                if (!m_failureSaid)
                    qWarning().noquote()
                        << "Desktop notifications:" << reply.error().name() << reply.error().message();
                m_failureSaid = true;
                m_shownIds.erase(notification.topic);
                showBalloon(notification);
            });
}
#else
void DesktopNotifier::show(const Notification& notification) {
    showBalloon(notification);
}
#endif

}  // namespace orvanel
