#include "app/state_tray_icon.h"

#include <QApplication>
#include <QFont>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "monitor/trend_chart.h"

namespace orvanel {

namespace {
QChar letterOf(FllBand band, bool current) {
    return current ? fllBandLetter(band) : QLatin1Char('?');
}
}  // namespace

StateTrayIcon::StateTrayIcon(QMenu* menu, QObject* parent) : QObject(parent) {
    m_tray.setContextMenu(menu);
    m_tray.setIcon(icon(FllBand::Other, false));
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit activated();
    });
    // Shown whether or not a tray is there now on X11, where an XEmbed tray started later takes it
    // in; elsewhere only where there is one (a platform without a desktop has none ever).
    if (QSystemTrayIcon::isSystemTrayAvailable() || QGuiApplication::platformName() == QLatin1String("xcb"))
        m_tray.show();
    // Installed after the hint switch's filter, so it sees tool tip events first.
    qApp->installEventFilter(this);
}

// The hint switch (the toolbar's Hints) hides the windows' tool tips. The tray icon's is the
// state of the device, not a hint: in an XEmbed tray (a widget of Qt's own) it shows whatever
// the switch says. A StatusNotifierItem host shows it itself.
bool StateTrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip || !watched->inherits("QSystemTrayIconSys")) return false;
    m_toolTipOver = static_cast<QWidget*>(watched);
    m_toolTipAt = static_cast<QHelpEvent*>(event)->globalPos();
    QToolTip::showText(m_toolTipAt, m_tray.toolTip(), m_toolTipOver);
    return true;
}

void StateTrayIcon::show(const TrayLook& look) {
    if (m_shown && *m_shown == look) return;
    if (!m_shown || m_shown->band != look.band || m_shown->current != look.current)
        m_tray.setIcon(icon(look.band, look.current));
    if (!m_shown || m_shown->toolTip != look.toolTip) {
        m_tray.setToolTip(look.toolTip);
        if (m_toolTipOver && QToolTip::isVisible())
            QToolTip::showText(m_toolTipAt, look.toolTip, m_toolTipOver);
    }
    m_shown = look;
}

QImage StateTrayIcon::drawIcon(FllBand band, bool current, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = TrendChart::bandColor(current ? band : FllBand::Other);
    const QRectF box(0.5, 0.5, size - 1.0, size - 1.0);
    const qreal radius = size / 6.0;
    p.setPen(QPen(Qt::black, std::max(1.0, size / 16.0)));
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
    if (current && band == FllBand::Holdover) {
        // The trends' band hatches holdover: the same cue here.
        QPainterPath rounded;
        rounded.addRoundedRect(box, radius, radius);
        p.setClipPath(rounded);
        p.fillRect(box, QBrush(QColor(0, 0, 0, 140), Qt::BDiagPattern));
        p.setClipping(false);
    }
    QFont font;
    font.setBold(true);
    font.setPixelSize(std::max(8, size * 3 / 4));
    QPainterPath letter;
    letter.addText(0, 0, font, QString(letterOf(band, current)));
    const QRectF bounds = letter.boundingRect();
    letter.translate(box.center() - bounds.center());
    // Outlined in the fill colour, so that the hatching does not run through the letter.
    p.setPen(QPen(fill, std::max(2.0, size / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(letter);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPath(letter);
    return image;
}

QIcon StateTrayIcon::icon(FllBand band, bool current) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(drawIcon(band, current, size)));
    return icon;
}

}  // namespace orvanel
