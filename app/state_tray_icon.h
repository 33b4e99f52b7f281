#pragma once
// The tray icon: the FLL state's colour with its letter (and, for holdover, the hatching of the
// trends' band), so that the states are told apart without their hue too; grey with "?" while
// the state is not current. Its tooltip says the state, alarm latch, DAC and the last line's
// time. Qt puts it in whichever tray the desktop has, a StatusNotifierItem host over D-Bus or
// an XEmbed tray; where there is none, nothing shows and nothing waits.
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "app/notification_rules.h"

class QMenu;

namespace orvanel {

class StateTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit StateTrayIcon(QMenu* menu, QObject* parent = nullptr);

    // Applies a look that differs from the one shown.
    void show(const TrayLook& look);
    QSystemTrayIcon& tray() { return m_tray; }

    static QImage drawIcon(FllBand band, bool current, int size);
    static QIcon icon(FllBand band, bool current);

signals:
    void activated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSystemTrayIcon m_tray;
    std::optional<TrayLook> m_shown;
    // The XEmbed icon's tool tip while it is up, so that it follows the state.
    QPointer<QWidget> m_toolTipOver;
    QPoint m_toolTipAt;
};

}  // namespace orvanel
