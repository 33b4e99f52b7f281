#include "monitor/stability_chart.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/colors.h"
#include "platform/widgets.h"

namespace orvanel {

namespace {
constexpr int kLeft = 64, kRight = 12, kTop = 20, kBottom = 30;

QString powerOfTen(int exponent) {
    return QStringLiteral("1e%1").arg(exponent);
}
}  // namespace

StabilityChart::StabilityChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StabilityChart"));
    setMinimumSize(360, 150);
}

void StabilityChart::setCurve(std::vector<DeviationPoint> curve) {
    curve.erase(std::remove_if(curve.begin(), curve.end(),
                               [](const DeviationPoint& p) {
                                   return !(p.tau > 0) || !(p.deviation > 0) || !std::isfinite(p.deviation);
                               }),
                curve.end());
    m_curve = std::move(curve);
    update();
}

void StabilityChart::setCaption(const QString& caption) {
    m_caption = caption;
    update();
}

void StabilityChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setFont(uiFont(11));
    const QFontMetrics metrics(p.font());
    p.setPen(Qt::black);
    p.drawText(QRect(kLeft, 2, width() - kLeft - kRight, kTop - 2), Qt::AlignLeft | Qt::AlignVCenter,
               m_caption);
    const QRect r(kLeft, kTop, std::max(width() - kLeft - kRight, 1), std::max(height() - kTop - kBottom, 1));
    p.fillRect(r, Qt::white);
    p.setPen(QColor(140, 140, 140));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    if (m_curve.empty()) {
        p.setPen(colors::clGray);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("Not enough samples yet"));
        return;
    }

    // Whole decades around the curve on both axes.
    double tauLow = HUGE_VAL, tauHigh = 0, devLow = HUGE_VAL, devHigh = 0;
    for (const DeviationPoint& point : m_curve) {
        tauLow = std::min(tauLow, point.tau);
        tauHigh = std::max(tauHigh, point.tau);
        devLow = std::min(devLow, point.low > 0 ? std::min(point.low, point.deviation) : point.deviation);
        devHigh = std::max(devHigh, std::max(point.high, point.deviation));
    }
    const int xLow = static_cast<int>(std::floor(std::log10(tauLow)));
    const int xHigh = std::max(xLow + 1, static_cast<int>(std::ceil(std::log10(tauHigh))));
    const int yLow = static_cast<int>(std::floor(std::log10(devLow)));
    const int yHigh = std::max(yLow + 1, static_cast<int>(std::ceil(std::log10(devHigh))));
    auto xOf = [&](double tau) {
        return r.left() + (std::log10(tau) - xLow) / (xHigh - xLow) * (r.width() - 1);
    };
    auto yOf = [&](double dev) {
        return r.bottom() - (std::log10(dev) - yLow) / (yHigh - yLow) * (r.height() - 1);
    };

    for (int e = xLow; e <= xHigh; ++e) {
        const int x = static_cast<int>(std::lround(xOf(std::pow(10.0, e))));
        p.setPen(QColor(220, 220, 220));
        p.drawLine(x, r.top(), x, r.bottom());
        p.setPen(Qt::black);
        p.drawText(QRect(x - 30, r.bottom() + 3, 60, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                   powerOfTen(e));
    }
    for (int e = yLow; e <= yHigh; ++e) {
        const int y = static_cast<int>(std::lround(yOf(std::pow(10.0, e))));
        p.setPen(QColor(220, 220, 220));
        p.drawLine(r.left(), y, r.right(), y);
        p.setPen(Qt::black);
        p.drawText(QRect(0, y - metrics.height() / 2, kLeft - 5, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, powerOfTen(e));
    }
    p.drawText(QRect(r.left(), r.bottom() + 3 + metrics.height(), r.width(), metrics.height()),
               Qt::AlignRight | Qt::AlignTop, QStringLiteral("averaging time (s)"));

    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 120, 220), 1));
    for (const DeviationPoint& point : m_curve) {
        if (!(point.low > 0) || !(point.high > 0)) continue;
        const double x = xOf(point.tau);
        p.drawLine(QPointF(x, yOf(point.low)), QPointF(x, yOf(point.high)));
        p.drawLine(QPointF(x - 3, yOf(point.low)), QPointF(x + 3, yOf(point.low)));
        p.drawLine(QPointF(x - 3, yOf(point.high)), QPointF(x + 3, yOf(point.high)));
    }
    p.setPen(QPen(QColor(0, 0, 160), 1.5));
    QPolygonF line;
    for (const DeviationPoint& point : m_curve) line << QPointF(xOf(point.tau), yOf(point.deviation));
    p.drawPolyline(line);
    p.setBrush(QColor(0, 0, 160));
    for (const QPointF& at : line) p.drawEllipse(at, 2.5, 2.5);
}

}  // namespace orvanel
