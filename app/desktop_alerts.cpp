#include "app/desktop_alerts.h"

#include <QAction>
#include <QMenu>

#include "app/Orvanel_Tavelin_Main_Form.h"
#include "app/device_session.h"
#include "device/port_names.h"
#include "monitor/Terminal.h"
#include "platform/errors.h"
#include "platform/handler.h"

namespace orvanel {

// The toolbar to the front, unless it is not up yet (the first run's port window is).
void DesktopAlerts::raiseToolbar() {
    if (!m_toolbar.isVisible()) return;
    if (m_toolbar.isMinimized()) m_toolbar.showNormal();
    m_toolbar.showAndRaise();
}

DesktopAlerts::DesktopAlerts(const QString& folder, DeviceSession& session, TForm1_Toolbar& toolbar,
                             TForm_Terminal& monitor)
    : m_session(session), m_toolbar(toolbar), m_switchFile(folder), m_trayMenu(std::make_unique<QMenu>()) {
    QStringList problems;
    m_rules.setSwitches(m_switchFile.load(problems));
    m_rules.setSilenceObserver([this](bool begun, const QString& text) { emit silenceChanged(begun, text); });
    if (!problems.isEmpty())
        // Once the event loop runs, so that start-up is not held at a box.
        QTimer::singleShot(0, this, [problems] { reportError(problems.join(QLatin1Char('\n'))); });

    m_switchMenu = m_trayMenu->addMenu(QStringLiteral("&Notify On"));
    m_switchMenu->setObjectName(QStringLiteral("NotificationSwitchMenu"));
    for (const NotificationKindInfo& info : kNotificationKindInfo) {
        QAction* action = m_switchMenu->addAction(QString::fromLatin1(info.label));
        action->setObjectName(QString::fromLatin1(info.key));
        action->setCheckable(true);
        action->setChecked(m_rules.switches().on(info.kind));
        connect(action, &QAction::toggled, this,
                [this, kind = info.kind](bool on) { switchChanged(kind, on); });
    }
    m_trayMenu->addSeparator();
    // The windows a user looks for from the tray, and the way out.
    m_trayMenu->addAction(monitor.TrendsAction);
    m_trayMenu->addAction(monitor.EventsAction);
    connect(m_trayMenu->addAction(QStringLiteral("Show &Toolbar")), &QAction::triggered, this,
            &DesktopAlerts::raiseToolbar);
    m_trayMenu->addSeparator();
    QAction* quit = m_trayMenu->addAction(QStringLiteral("&Quit"));
    quit->setObjectName(QStringLiteral("TrayQuit"));
    connect(quit, &QAction::triggered, this, [this] { runHandler([this] { m_toolbar.BitBtn1Click(); }); });
    m_tray = std::make_unique<StateTrayIcon>(m_trayMenu.get());
    m_notifier = std::make_unique<DesktopNotifier>(m_tray->tray());
    connect(m_tray.get(), &StateTrayIcon::activated, this, &DesktopAlerts::raiseToolbar);

    // Beside the tray, for a desktop without one: the toolbar's context menu.
    m_toolbar.addAction(m_switchMenu->menuAction());
    m_toolbar.setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(&m_session, &DeviceSession::statusLineReceived, this,
            [this](const StatusLine& line) { deliver(m_rules.statusLine(line)); });
    SerialLink* link = &m_session.link();
    // A lost port's link may already point elsewhere: it is named as it was when opened.
    connect(link, &SerialLink::opened, this, [this] { m_openedPort = portName(); });
    // A network port whose first connection fails is lost without having said opened(): it is
    // named as it was opened all the same.
    connect(link, &SerialLink::deviceLost, this, [this] {
        m_openedPort = portName();
        deliver(m_rules.portLost(m_openedPort));
    });
    connect(link, &SerialLink::back, this, [this] {
        m_openedPort = portName();
        deliver(m_rules.portBack(m_openedPort));
    });
    // The receive cycle runs while the monitor window is shown.
    connect(&m_tick, &QTimer::timeout, this,
            [this, link] { deliver(m_rules.tick(m_session.receiving(), link->lost())); });
    m_tick.start(1000);
    m_tray->show(m_rules.trayLook());
}

DesktopAlerts::~DesktopAlerts() {
    m_toolbar.removeAction(m_switchMenu->menuAction());
}

void DesktopAlerts::deliver(const std::vector<Notification>& notifications) {
    for (const Notification& notification : notifications) m_notifier->show(notification);
    m_tray->show(m_rules.trayLook());
}

void DesktopAlerts::switchChanged(NotificationKind kind, bool on) {
    NotificationSwitches switches = m_rules.switches();
    switches.set(kind, on);
    m_rules.setSwitches(switches);
    try {
        m_switchFile.save(switches);
    } catch (const Error& e) {
        reportError(e.message());
    }
}

// The device as it was opened, as the event log names it.
QString DesktopAlerts::portName() const {
    return portDescription(m_session.link().openedPort());
}

}  // namespace orvanel
