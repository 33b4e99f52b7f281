/*
 * Draws the logo with sizes given as fractions of the picture's width, so that one drawing serves
 * every size. The icon is made of separate drawings, not of one scaled picture.
 */
#include "app/logo.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace orvanel {

// A navy disc with a gold sine wave across it and a lock tick under the wave: a disciplined
// oscillator.
QPixmap logoPixmap(int size, qreal devicePixelRatio) {
    // Drawn in device pixels: size 32 at a ratio of 1.5 gives 48. The ratio is set on the pixmap
    // only after painting, or the painter would scale the drawing a second time.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = pixels;
    QRadialGradient disc(QPointF(s * 0.35, s * 0.3), s * 0.75);
    disc.setColorAt(0, QColor(40, 70, 170));
    disc.setColorAt(1, QColor(0, 0, 110));
    p.setPen(QPen(QColor(0, 0, 60), s / 32.0));
    p.setBrush(disc);
    p.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));

    QPainterPath wave;
    const qreal left = s * 0.14, right = s * 0.86, mid = s * 0.46, amp = s * 0.2;
    for (int i = 0; i <= 48; ++i) {
        const qreal x = left + (right - left) * i / 48.0;
        // One and a half periods in 48 steps. At i = 8 the sine is 1 and y is 0.26 s, a crest,
        // since y grows downwards.
        const qreal y = mid - amp * std::sin(2 * M_PI * 1.5 * i / 48.0);
        if (i == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 200, 40), s / 11.0, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(wave);

    p.setPen(QPen(QColor(120, 255, 120), s / 14.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygonF tick;
    tick << QPointF(s * 0.36, s * 0.76) << QPointF(s * 0.46, s * 0.85) << QPointF(s * 0.66, s * 0.68);
    p.drawPolyline(tick);
    p.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon logoIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) icon.addPixmap(logoPixmap(size));
    return icon;
}

}  // namespace orvanel
