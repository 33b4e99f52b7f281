#include "monitor/trend_chart.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/colors.h"
#include "platform/widgets.h"

namespace orvanel {

namespace {

constexpr int kLeft = 64, kRight = 12, kTop = 6, kBottom = 34;
constexpr int kBandHeight = 14, kGap = 6;
constexpr int kDragThreshold = 4;
constexpr std::array<int, kTrendSeriesCount> kStripWeights = {3, 2, 1};
const char* const kStripTitles[kTrendSeriesCount] = {"Frequency offset (ppb)", "DAC value",
                                                     "Holdover counter"};
const QColor kLineColors[kTrendSeriesCount] = {QColor(0, 0, 160), QColor(200, 0, 0), QColor(0, 110, 110)};

// A step of 1, 2 or 5 times a power of ten giving about `ticks` ticks over range.
double niceStep(double range, int ticks) {
    const double raw = range / std::max(ticks, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

// Time axis steps from a second to a week, each a multiple of the one before where it can be.
constexpr qint64 kTimeSteps[] = {1000,     2000,     5000,     10000,    15000,     30000,    60000,
                                 120000,   300000,   600000,   900000,   1800000,   3600000,  7200000,
                                 10800000, 21600000, 43200000, 86400000, 172800000, 604800000};

QString utc(qint64 ms, const QString& format) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(format);
}

}  // namespace

TrendChart::TrendChart(const TrendStore& store, QWidget* parent) : QWidget(parent), m_store(store) {
    setObjectName(QStringLiteral("TrendChart"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(360, 260);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor TrendChart::bandColor(FllBand band) {
    // As the monitor window colours its FLL state field.
    switch (band) {
        case FllBand::Locked:
            return colors::clLime;
        case FllBand::Unlocked:
            return colors::clRed;
        case FllBand::Disabled:
            return colors::clFuchsia;
        case FllBand::Holdover:
            return colors::clYellow;
        case FllBand::Other:
            break;
    }
    return colors::clGray;
}

void TrendChart::setSpan(qint64 spanMs) {
    m_spanMs = std::max<qint64>(spanMs, 0);
    reset();
}

void TrendChart::reset() {
    m_following = true;
    m_valueZoom = {};
    update();
    emit viewChanged();
}

qint64 TrendChart::viewTo() const {
    if (!m_following) return m_to;
    return m_store.empty() ? QDateTime::currentMSecsSinceEpoch() : m_store.lastTimeMs() + 1;
}

qint64 TrendChart::viewFrom() const {
    if (!m_following) return m_from;
    const qint64 to = viewTo();
    qint64 from = m_spanMs > 0 ? to - m_spanMs : (m_store.empty() ? to : m_store.firstTimeMs());
    return std::min(from, to - kMinimumRangeMs);
}

void TrendChart::fixView(qint64 from, qint64 to) {
    if (to - from < kMinimumRangeMs) {
        const qint64 middle = from + (to - from) / 2;
        from = middle - kMinimumRangeMs / 2;
        to = from + kMinimumRangeMs;
    }
    m_following = false;
    m_from = from;
    m_to = to;
    update();
    emit viewChanged();
}

QRect TrendChart::plotArea() const {
    return QRect(kLeft, kTop, std::max(width() - kLeft - kRight, 1), std::max(height() - kTop - kBottom, 1));
}

QRect TrendChart::bandRect() const {
    const QRect area = plotArea();
    return QRect(area.left(), area.bottom() - kBandHeight + 1, area.width(), kBandHeight);
}

QRect TrendChart::stripRect(TrendSeries series) const {
    const QRect area = plotArea();
    const int total = area.height() - kBandHeight - kTrendSeriesCount * kGap;
    const int weights = kStripWeights[0] + kStripWeights[1] + kStripWeights[2];
    int top = area.top();
    for (int s = 0; s < kTrendSeriesCount; ++s) {
        const int h = std::max(total * kStripWeights[static_cast<std::size_t>(s)] / weights, 10);
        if (s == static_cast<int>(series)) return QRect(area.left(), top, area.width(), h);
        top += h + kGap;
    }
    return {};
}

qint64 TrendChart::timeAt(int x) const {
    const QRect area = plotArea();
    const qint64 from = viewFrom(), to = viewTo();
    return from +
           static_cast<qint64>(std::llround(double(x - area.left()) / area.width() * double(to - from)));
}

int TrendChart::xOf(qint64 timeMs) const {
    const QRect area = plotArea();
    const qint64 from = viewFrom(), to = viewTo();
    return area.left() +
           static_cast<int>(std::floor(double(timeMs - from) / double(to - from) * area.width()));
}

void TrendChart::zoomTime(double factor, int x) {
    const qint64 from = viewFrom(), to = viewTo();
    const qint64 pivot = timeAt(std::clamp(x, plotArea().left(), plotArea().right() + 1));
    fixView(pivot - static_cast<qint64>(std::llround(double(pivot - from) * factor)),
            pivot + static_cast<qint64>(std::llround(double(to - pivot) * factor)));
}

void TrendChart::pan(double fraction) {
    const qint64 from = viewFrom(), to = viewTo();
    const qint64 shift = static_cast<qint64>(std::llround(double(to - from) * fraction));
    fixView(from + shift, to + shift);
}

std::pair<double, double> TrendChart::autoRange(TrendSeries series,
                                                const std::vector<TrendColumn>& columns) const {
    const auto s = static_cast<std::size_t>(series);
    if (m_valueZoom[s]) return *m_valueZoom[s];
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (const TrendColumn& c : columns) {
        if (c.count == 0) continue;
        low = std::min(low, c.series[s].minimum);
        high = std::max(high, c.series[s].maximum);
    }
    if (low > high) return {0.0, 1.0};
    if (series == TrendSeries::Holdover) low = std::min(low, 0.0);
    const double pad = high > low ? (high - low) * 0.08 : std::max(std::abs(high) * 0.01, 1.0);
    return {low - pad, high + pad};
}

std::pair<double, double> TrendChart::valueRange(TrendSeries series) const {
    return autoRange(series, m_store.columns(viewFrom(), viewTo(), plotArea().width()));
}

void TrendChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    const QRect area = plotArea();
    p.setFont(uiFont(11));
    if (m_store.empty()) {
        p.setPen(colors::clGray);
        p.drawText(area, Qt::AlignCenter, QStringLiteral("No status line received yet"));
        return;
    }
    const std::vector<TrendColumn> columns = m_store.columns(viewFrom(), viewTo(), area.width());
    for (int s = 0; s < kTrendSeriesCount; ++s) drawStrip(p, static_cast<TrendSeries>(s), columns);
    drawBand(p, columns);
    drawTimeAxis(p);

    if (m_drag == Drag::Box) {
        p.setPen(QPen(QColor(0, 0, 0, 160), 1, Qt::DashLine));
        p.setBrush(QColor(0, 0, 255, 30));
        p.drawRect(QRect(m_pressAt, m_dragAt).normalized());
    }
}

void TrendChart::drawStrip(QPainter& p, TrendSeries series, const std::vector<TrendColumn>& columns) const {
    const auto s = static_cast<std::size_t>(series);
    const QRect r = stripRect(series);
    p.fillRect(r, Qt::white);
    const auto range = autoRange(series, columns);
    m_drawnRange[s] = range;
    const double span = range.second - range.first;
    auto yOf = [&](double v) { return r.bottom() - (v - range.first) / span * (r.height() - 1); };

    // Value grid and labels.
    const QFontMetrics metrics(p.font());
    const int ticks = std::max(3, r.height() / (metrics.height() * 2));
    const double step = niceStep(span, ticks);
    p.setPen(QColor(225, 225, 225));
    for (double v = std::ceil(range.first / step) * step; v <= range.second; v += step) {
        const int y = static_cast<int>(std::lround(yOf(v)));
        p.setPen(QColor(225, 225, 225));
        p.drawLine(r.left(), y, r.right(), y);
        p.setPen(Qt::black);
        const double shown = std::abs(v) < step * 1e-6 ? 0.0 : v;
        p.drawText(QRect(0, y - metrics.height() / 2, kLeft - 5, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(shown, 'g', 6));
    }

    p.setPen(QColor(210, 210, 210));
    for (qint64 t : timeTicks()) {
        const int x = xOf(t);
        p.drawLine(x, r.top() + 1, x, r.bottom() - 1);
    }

    p.save();
    p.setClipRect(r);
    p.setPen(QPen(kLineColors[s], 1));
    int previousX = -1;
    double previousLast = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const TrendColumn& column = columns[c];
        if (column.count == 0) continue;
        const ColumnRange& v = column.series[s];
        const int x = r.left() + static_cast<int>(c);
        if (column.joinsPrevious && previousX >= 0)
            p.drawLine(QPointF(previousX + 0.5, yOf(previousLast)), QPointF(x + 0.5, yOf(v.first)));
        p.drawLine(QPointF(x + 0.5, yOf(v.maximum)), QPointF(x + 0.5, yOf(v.minimum)));
        previousX = x;
        previousLast = v.last;
    }
    p.restore();

    p.setPen(QColor(140, 140, 140));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(Qt::black);
    p.drawText(r.adjusted(4, 1, -4, 0), Qt::AlignLeft | Qt::AlignTop, QString::fromLatin1(kStripTitles[s]));
}

void TrendChart::drawBand(QPainter& p, const std::vector<TrendColumn>& columns) const {
    const QRect r = bandRect();
    p.fillRect(r, QColor(235, 235, 235));
    // Runs of one colour as one rectangle each.
    std::size_t c = 0;
    while (c < columns.size()) {
        if (!columns[c].hasBand) {
            ++c;
            continue;
        }
        const FllBand band = columns[c].band;
        std::size_t end = c + 1;
        while (end < columns.size() && columns[end].hasBand && columns[end].band == band) ++end;
        p.fillRect(QRect(r.left() + static_cast<int>(c), r.top(), static_cast<int>(end - c), r.height()),
                   bandColor(band));
        c = end;
    }
    p.setPen(QColor(140, 140, 140));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(Qt::black);
    p.drawText(QRect(0, r.top(), kLeft - 5, r.height()), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("FLL"));
}

qint64 TrendChart::timeStep() const {
    const qint64 range = viewTo() - viewFrom();
    const double most = plotArea().width() / 80.0;  // labels about 80 pixels apart
    for (qint64 candidate : kTimeSteps)
        if (double(range) / candidate <= most) return candidate;
    qint64 step = kTimeSteps[std::size(kTimeSteps) - 1];
    while (double(range) / step > most) step *= 2;
    return step;
}

std::vector<qint64> TrendChart::timeTicks() const {
    const qint64 from = viewFrom(), to = viewTo(), step = timeStep();
    std::vector<qint64> ticks;
    for (qint64 t = (from / step + (from % step > 0 ? 1 : 0)) * step; t < to; t += step) ticks.push_back(t);
    return ticks;
}

void TrendChart::drawTimeAxis(QPainter& p) const {
    const QRect area = plotArea();
    const qint64 from = viewFrom(), to = viewTo();
    const QFontMetrics metrics(p.font());
    const qint64 step = timeStep();
    const QString format = step < 60000      ? QStringLiteral("HH:mm:ss")
                           : step < 86400000 ? QStringLiteral("HH:mm")
                                             : QStringLiteral("MM-dd");
    const int labelTop = area.bottom() + 3;
    for (qint64 t : timeTicks()) {
        const int x = xOf(t);
        p.setPen(Qt::black);
        p.drawLine(x, area.bottom() + 1, x, area.bottom() + 3);
        const QString label = utc(t, format);
        const int half = metrics.horizontalAdvance(label) / 2 + 1;
        if (x - half >= 0 && x + half <= width())  // no label cut at the edges
            p.drawText(QRect(x - half, labelTop, 2 * half, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                       label);
    }
    const QString fromText = utc(from, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString toText = utc(to, QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
    const QRect captions(area.left(), labelTop + metrics.height(), area.width(), metrics.height());
    p.setPen(colors::clGray);
    p.drawText(captions, Qt::AlignLeft | Qt::AlignTop, fromText);
    p.drawText(captions, Qt::AlignRight | Qt::AlignTop, toText);
}

std::optional<TrendSeries> TrendChart::stripAt(const QPoint& point) const {
    for (int s = 0; s < kTrendSeriesCount; ++s)
        if (stripRect(static_cast<TrendSeries>(s)).contains(point)) return static_cast<TrendSeries>(s);
    return std::nullopt;
}

QString TrendChart::readoutAt(int x) const {
    if (m_store.empty() || x < plotArea().left() || x > plotArea().right()) return {};
    const qint64 t = timeAt(x);
    int i = m_store.lowerBound(t);
    if (i == m_store.size() || (i > 0 && t - m_store.at(i - 1).timeMs < m_store.at(i).timeMs - t)) --i;
    const TrendSample& line = m_store.at(i);
    // Only a line within a few pixels of the pointer.
    if (std::abs(xOf(line.timeMs) - x) > 6) return {};
    return QStringLiteral("%1 UTC   offset %2 ppb   DAC %3   holdover %4   %5")
        .arg(utc(line.timeMs, QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        .arg(line.offsetPpb(), 0, 'f', 2)
        .arg(line.dac)
        .arg(line.holdover)
        .arg(QString::fromLatin1(fllBandName(line.band)));
}

void TrendChart::wheelEvent(QWheelEvent* event) {
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) {
        // A sideways wheel pans.
        const double sideways = event->angleDelta().x() / 120.0;
        if (sideways != 0) pan(-sideways * 0.1);
        event->accept();
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier)
        pan(-notches * 0.1);
    else
        zoomTime(std::pow(0.8, notches), static_cast<int>(event->position().x()));
    event->accept();
}

void TrendChart::mousePressEvent(QMouseEvent* event) {
    m_pressAt = m_dragAt = event->position().toPoint();
    const bool panning = event->button() == Qt::RightButton || event->button() == Qt::MiddleButton ||
                         (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
    if (panning) {
        m_drag = Drag::Pan;
        m_panFrom = viewFrom();
        m_panTo = viewTo();
        setCursor(Qt::ClosedHandCursor);
    } else if (event->button() == Qt::LeftButton) {
        m_drag = Drag::Box;
    }
    event->accept();
}

void TrendChart::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (m_drag == Drag::Pan) {
        const double msPerPixel = double(m_panTo - m_panFrom) / plotArea().width();
        const qint64 shift = static_cast<qint64>(std::llround((m_pressAt.x() - at.x()) * msPerPixel));
        fixView(m_panFrom + shift, m_panTo + shift);
    } else if (m_drag == Drag::Box) {
        m_dragAt = at;
        update();
    }
    emit readoutChanged(readoutAt(at.x()));
}

void TrendChart::mouseReleaseEvent(QMouseEvent* event) {
    const Drag drag = m_drag;
    m_drag = Drag::None;
    unsetCursor();
    if (drag != Drag::Box) return;
    const QRect box = QRect(m_pressAt, event->position().toPoint()).normalized();
    if (box.width() < kDragThreshold) {
        update();
        return;
    }
    // The box's values, for the strip it was started in.
    if (const auto series = stripAt(m_pressAt); series && box.height() >= kDragThreshold) {
        const QRect r = stripRect(*series);
        const auto [low, high] = m_drawnRange[static_cast<std::size_t>(*series)];
        auto valueOf = [&](int y) { return low + double(r.bottom() - y) / (r.height() - 1) * (high - low); };
        m_valueZoom[static_cast<std::size_t>(*series)] = std::make_pair(
            valueOf(std::min(box.bottom(), r.bottom())), valueOf(std::max(box.top(), r.top())));
    }
    fixView(timeAt(box.left()), timeAt(box.right() + 1));
}

void TrendChart::mouseDoubleClickEvent(QMouseEvent* event) {
    m_drag = Drag::None;
    reset();
    event->accept();
}

void TrendChart::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left:
            pan(-0.1);
            break;
        case Qt::Key_Right:
            pan(0.1);
            break;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            zoomTime(0.8, plotArea().center().x());
            break;
        case Qt::Key_Minus:
            zoomTime(1.25, plotArea().center().x());
            break;
        case Qt::Key_Home:
            reset();
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void TrendChart::leaveEvent(QEvent*) {
    emit readoutChanged(QString());
}

}  // namespace orvanel
