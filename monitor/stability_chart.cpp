/*
 * Draws a deviation curve with its bounds on two logarithmic axes, reads out the point near the
 * mouse and exports the curve as CSV or the widget as PNG. setCurve() drops points that cannot be
 * placed, and axes() derives the plot rectangle and its decades afresh from the curve and the
 * widget's size, so painting and mouse picking share one mapping. The index of the pointed point
 * is kept between events and must stay below the curve's size, since paintEvent() uses it
 * unchecked.
 */
#include "monitor/stability_chart.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/chart_palette.h"
#include "platform/dialogs.h"
#include "platform/handler.h"
#include "platform/whole_file.h"
#include "platform/widgets.h"

namespace orvanel {

namespace {
// Margins around the plot in pixels: the left one holds the y labels, the top one the caption, the
// bottom one the x labels and the axis title.
constexpr int kLeft = 64, kRight = 12, kTop = 20, kBottom = 30;
constexpr int kPickPixels = 8;
const QColor kCurve(0, 0, 160), kDarkCurve(130, 170, 255);
const QColor kBounds(120, 120, 220), kDarkBounds(110, 130, 200);

QString powerOfTen(int exponent) {
    return QStringLiteral("1e%1").arg(exponent);
}
}  // namespace

// Whole decades around the curve on both axes, and where a value lies on them.
struct StabilityChart::Axes {
    QRect r;
    int xLow, xHigh, yLow, yHigh;
    // With decades 0 to 2 and a plot 201 pixels wide, tau = 10 lies 0.5 * 200 = 100 pixels from
    // the left edge. axes() keeps xHigh above xLow, so the division is never by zero.
    double xOf(double tau) const {
        return r.left() + (std::log10(tau) - xLow) / (xHigh - xLow) * (r.width() - 1);
    }
    // Widget y grows downwards, so larger deviations are subtracted from the bottom; yHigh lands
    // exactly on the top row.
    double yOf(double dev) const {
        return r.bottom() - (std::log10(dev) - yLow) / (yHigh - yLow) * (r.height() - 1);
    }
};

StabilityChart::StabilityChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StabilityChart"));
    setMinimumSize(360, 150);
    // Without tracking, move events would come only while a button is held, and the readout needs
    // them on plain hovering.
    setMouseTracking(true);
    setToolTip(QStringLiteral("Right click: export the curve as CSV or the chart as PNG"));
}

void StabilityChart::setCurve(std::vector<DeviationPoint> curve) {
    // A logarithm needs a positive value. The comparisons are negated so that NaN, which fails
    // every comparison, is dropped too.
    curve.erase(std::remove_if(curve.begin(), curve.end(),
                               [](const DeviationPoint& p) {
                                   return !(p.tau > 0) || !(p.deviation > 0) || !std::isfinite(p.deviation);
                               }),
                curve.end());
    m_curve = std::move(curve);
    // The mark keeps its index when a new curve arrives and goes only if the curve became too
    // short for it.
    if (m_pointed && *m_pointed >= m_curve.size()) m_pointed.reset();
    update();
}

void StabilityChart::setCaption(const QString& caption) {
    m_caption = caption;
    update();
}

std::optional<StabilityChart::Axes> StabilityChart::axes() const {
    if (m_curve.empty()) return std::nullopt;
    double tauLow = HUGE_VAL, tauHigh = 0, devLow = HUGE_VAL, devHigh = 0;
    for (const DeviationPoint& point : m_curve) {
        tauLow = std::min(tauLow, point.tau);
        tauHigh = std::max(tauHigh, point.tau);
        // A lower bound of zero or less has no logarithm, so the deviation itself stands in for it
        // when the range is sought.
        devLow = std::min(devLow, point.low > 0 ? std::min(point.low, point.deviation) : point.deviation);
        devHigh = std::max(devHigh, std::max(point.high, point.deviation));
    }
    Axes a;
    // At least one pixel each way, so that a widget smaller than its margins does not give a
    // negative size.
    a.r = QRect(kLeft, kTop, std::max(width() - kLeft - kRight, 1), std::max(height() - kTop - kBottom, 1));
    a.xLow = static_cast<int>(std::floor(std::log10(tauLow)));
    // Tau from 20 to 640 spans decades 1 to 3. A single point at tau = 1 would give 0 to 0, so the
    // upper end is raised to 1.
    a.xHigh = std::max(a.xLow + 1, static_cast<int>(std::ceil(std::log10(tauHigh))));
    a.yLow = static_cast<int>(std::floor(std::log10(devLow)));
    a.yHigh = std::max(a.yLow + 1, static_cast<int>(std::ceil(std::log10(devHigh))));
    return a;
}

std::optional<std::size_t> StabilityChart::pointAt(QPoint at) const {
    const auto a = axes();
    if (!a) return std::nullopt;
    std::optional<std::size_t> nearest;
    // Only the horizontal distance counts, so a point is found from any height in the widget. The
    // strict comparison keeps the earlier of two equally near points.
    double best = kPickPixels + 0.5;
    for (std::size_t i = 0; i < m_curve.size(); ++i) {
        const double dx = std::abs(a->xOf(m_curve[i].tau) - at.x());
        if (dx < best) {
            best = dx;
            nearest = i;
        }
    }
    return nearest;
}

QString StabilityChart::describe(const DeviationPoint& point) {
    QString text =
        QStringLiteral("tau %1 s   ADEV %2").arg(point.tau, 0, 'g', 6).arg(point.deviation, 0, 'e', 3);
    // The bounds are named only when both are positive, the same condition under which
    // paintEvent() draws them.
    if (point.low > 0 && point.high > 0)
        text += QStringLiteral("   68.3 %: %1 to %2").arg(point.low, 0, 'e', 3).arg(point.high, 0, 'e', 3);
    return text;
}

void StabilityChart::mouseMoveEvent(QMouseEvent* event) {
    const auto pointed = pointAt(event->position().toPoint());
    // Repaints only when another point is meant, while the readout goes out on every move; an
    // empty text clears it.
    if (pointed != m_pointed) {
        m_pointed = pointed;
        update();
    }
    emit readoutChanged(pointed ? describe(m_curve[*pointed]) : QString());
}

void StabilityChart::leaveEvent(QEvent*) {
    if (m_pointed) {
        m_pointed.reset();
        update();
    }
    emit readoutChanged(QString());
}

void StabilityChart::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* csv = menu.addAction(QStringLiteral("Export &CSV..."));
    QAction* png = menu.addAction(QStringLiteral("Export &PNG..."));
    // Only the CSV needs points; a PNG can be made of the empty chart as well.
    csv->setEnabled(!m_curve.empty());
    // Null when the menu is dismissed, which matches neither action.
    const QAction* chosen = menu.exec(event->globalPos());
    if (chosen == csv) runHandler([this] { exportCsv(); });
    if (chosen == png) runHandler([this] { exportPng(); });
}

void StabilityChart::saveCsv(const QString& path) const {
    // QByteArray::number ignores the user's locale, so decimals keep their point and cannot clash
    // with the separating commas.
    QByteArray text = "tau_s,oadev,low,high\r\n";
    for (const DeviationPoint& p : m_curve)
        text += QByteArray::number(p.tau, 'g', 10) + ',' + QByteArray::number(p.deviation, 'e', 6) + ',' +
                QByteArray::number(p.low, 'e', 6) + ',' + QByteArray::number(p.high, 'e', 6) + "\r\n";
    writeFileWhole(path, text);
}

void StabilityChart::savePng(const QString& path) const {
    // grab() is not const, hence the cast. It renders the widget at its present size, with the
    // mark on the pointed point if there is one.
    const QImage image = const_cast<StabilityChart*>(this)->grab().toImage();
    // Made in memory, so that only the file's own write can fail, with the system's reason.
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    if (!image.save(&png, "PNG")) throw Error(QStringLiteral("Cannot write %1: the image could not be encoded").arg(path));
    writeFileWhole(path, png.data());
}

namespace {
std::optional<QString> askSavePath(const QString& title, const QString& name, const QString& extension,
                                   const QString& filter) {
    return dialogs().saveFile(
        {title, QDir::toNativeSeparators(QDir::currentPath()), name, extension, filter});
}
}  // namespace

void StabilityChart::exportCsv() {
    const auto path = askSavePath(QStringLiteral("Export CSV"), QStringLiteral("Orvanel_Live_ADEV.csv"),
                                  QStringLiteral("csv"), QStringLiteral("CSV text (*.csv)"));
    // No path and an empty path both mean that nothing is written.
    if (path && !path->isEmpty()) saveCsv(*path);
}

void StabilityChart::exportPng() {
    const auto path = askSavePath(QStringLiteral("Export PNG"), QStringLiteral("Orvanel_Live_ADEV.png"),
                                  QStringLiteral("png"), QStringLiteral("PNG image (*.png)"));
    if (path && !path->isEmpty()) savePng(*path);
}

void StabilityChart::paintEvent(QPaintEvent*) {
    const ChartPalette look(palette());
    QPainter p(this);
    p.fillRect(rect(), look.window);
    p.setFont(uiFont(11));
    const QFontMetrics metrics(p.font());
    p.setPen(look.text);
    const QRect captionBox(kLeft, 2, width() - kLeft - kRight, kTop - 2);
    p.drawText(captionBox, Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(m_caption, Qt::ElideRight, captionBox.width()));
    // The same rectangle as in axes(), worked out here because the frame is drawn even when there
    // is no curve and so no axes.
    const QRect frame(kLeft, kTop, std::max(width() - kLeft - kRight, 1),
                      std::max(height() - kTop - kBottom, 1));
    p.fillRect(frame, look.plot);
    p.setPen(look.frame);
    // A one-pixel pen draws the right and bottom edges just outside the given rectangle, so it is
    // shrunk by one to stay inside the plot.
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    const auto a = axes();
    if (!a) {
        p.setPen(look.muted);
        p.drawText(frame, Qt::AlignCenter, QStringLiteral("Not enough samples yet"));
        return;
    }
    const QRect& r = a->r;

    // Both ends are included: decades 1 to 3 give three grid lines, the outer two on the plot's
    // edges.
    for (int e = a->xLow; e <= a->xHigh; ++e) {
        const int x = static_cast<int>(std::lround(a->xOf(std::pow(10.0, e))));
        p.setPen(look.grid);
        p.drawLine(x, r.top(), x, r.bottom());
        p.setPen(look.text);
        p.drawText(QRect(x - 30, r.bottom() + 3, 60, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                   powerOfTen(e));
    }
    for (int e = a->yLow; e <= a->yHigh; ++e) {
        const int y = static_cast<int>(std::lround(a->yOf(std::pow(10.0, e))));
        p.setPen(look.grid);
        p.drawLine(r.left(), y, r.right(), y);
        p.setPen(look.text);
        p.drawText(QRect(0, y - metrics.height() / 2, kLeft - 5, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, powerOfTen(e));
    }
    // One text height below the decade labels, so that the title does not run into them.
    p.drawText(QRect(r.left(), r.bottom() + 3 + metrics.height(), r.width(), metrics.height()),
               Qt::AlignRight | Qt::AlignTop, QStringLiteral("averaging time (s)"));

    // Switched on only after the grid, whose straight lines lie on whole pixels and stay sharp
    // without it.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(look.line(kBounds, kDarkBounds), 1));
    for (const DeviationPoint& point : m_curve) {
        // A bound without a logarithm cannot be placed, so the bar is left out while the point
        // itself is still drawn.
        if (!(point.low > 0) || !(point.high > 0)) continue;
        const double x = a->xOf(point.tau);
        p.drawLine(QPointF(x, a->yOf(point.low)), QPointF(x, a->yOf(point.high)));
        p.drawLine(QPointF(x - 3, a->yOf(point.low)), QPointF(x + 3, a->yOf(point.low)));
        p.drawLine(QPointF(x - 3, a->yOf(point.high)), QPointF(x + 3, a->yOf(point.high)));
    }
    const QColor curve = look.line(kCurve, kDarkCurve);
    p.setPen(QPen(curve, 1.5));
    QPolygonF line;
    // One vertex for each curve point, in the same order, so that m_pointed can index this polygon
    // below.
    for (const DeviationPoint& point : m_curve) line << QPointF(a->xOf(point.tau), a->yOf(point.deviation));
    p.drawPolyline(line);
    p.setBrush(curve);
    for (const QPointF& at : line) p.drawEllipse(at, 2.5, 2.5);
    if (m_pointed) {
        p.setPen(QPen(look.text, 1.5));
        // The brush still holds the curve's colour from the dots; without this the ring would be
        // filled and hide its point.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(line[static_cast<int>(*m_pointed)], 5.0, 5.0);
    }
}

}  // namespace orvanel
