#include "logging/chartfx3.h"

#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFontMetrics>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace orvanel {

namespace {
QString argText(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.typeId() == QMetaType::Double) return QString::number(value.toDouble(), 'g', 17);
    return value.toString();
}

// A round step (1, 2 or 5 times a power of ten) that cuts a range into about `parts` pieces.
double niceStep(double range, int parts, double smallest) {
    if (!(range > 0)) return smallest;
    const double raw = range / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    const double step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
    return std::max(step, smallest);
}

// A range with round ticks. The tick count stays fixed while the range changes, since an
// interval meant for a small range would put a label at every step of a large one meanwhile.
void setAxis(QValueAxis* axis, double low, double high, double smallest) {
    const double step = niceStep(high - low, 6, smallest);
    axis->setTickType(QValueAxis::TicksFixed);
    axis->setRange(low, high);
    axis->setTickAnchor(std::ceil(low / step) * step);
    axis->setTickInterval(step);
    axis->setTickType(QValueAxis::TicksDynamic);
}
}  // namespace

QString ChartCall::toString() const {
    QStringList parts;
    for (const QVariant& a : args) parts << argText(a);
    return member + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

TChartfx::TChartfx(QWidget* parent)
    : QWidget(parent),
      m_view(new QChartView(this)),
      m_chart(new QChart()),
      m_series(new QLineSeries()),
      m_axisX(new QValueAxis()),
      m_axisY(new QValueAxis()) {
    m_view->setObjectName(QStringLiteral("ChartView"));
    m_view->setFrameStyle(QFrame::NoFrame);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_chart->legend()->hide();
    m_chart->setBackgroundRoundness(0);
    m_chart->addSeries(m_series);
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    m_series->attachAxis(m_axisX);
    m_series->attachAxis(m_axisY);
    m_axisX->setLabelFormat(QStringLiteral("%.0f"));
    m_axisX->setRange(0, 1);
    m_view->setChart(m_chart);  // the view owns the chart, the chart its series and axes
    m_view->viewport()->installEventFilter(this);
    connect(m_chart, &QChart::plotAreaChanged, this, [this] { reload(); });
    applyLook();
    applyScale();
    applyTitles();
}

TChartfx::~TChartfx() = default;

void TChartfx::log(const char* member, QVariantList args) {
    countValueRun();
    m_valueRunEntry = -1;
    m_calls.push_back(ChartCall{QString::fromLatin1(member), std::move(args)});
}

void TChartfx::countValueRun() const {
    if (m_valueRunEntry >= 0) m_calls[static_cast<std::size_t>(m_valueRunEntry)].args = {m_valueRunCount};
}

const std::vector<ChartCall>& TChartfx::callLog() const {
    countValueRun();
    return m_calls;
}

void TChartfx::clearCallLog() {
    m_calls.clear();
    m_valueRunEntry = -1;
}

QStringList TChartfx::callLogText() const {
    QStringList lines;
    for (const ChartCall& c : callLog()) lines << c.toString();
    return lines;
}

void TChartfx::setAutoIncrement(bool on) {
    log("AutoIncrement", {on});
    m_autoIncrement = on;
}

void TChartfx::setDecimals(std::int16_t decimals) {
    log("Decimals", {int(decimals)});
    m_decimals = std::clamp<int>(decimals, 0, 15);
    applyScale();
}

void TChartfx::setLineColor(std::uint32_t bgr) {
    log("LineColor", {uint(bgr)});
    m_lineColor = bgr;
    applyLook();
}

void TChartfx::setPointType(std::int16_t type) {
    log("PointType", {int(type)});
    m_pointType = type;
    applyLook();
}

void TChartfx::setLineWidth(std::int16_t width) {
    log("LineWidth", {int(width)});
    m_lineWidth = std::clamp<int>(width, 0, 100);
    applyLook();
}

void TChartfx::setChartType(std::int16_t type) {
    log("ChartType", {int(type)});
    m_chartType = type;  // only lines are drawn
}

void TChartfx::setThisSerie(std::int16_t serie) {
    log("ThisSerie", {int(serie)});
    m_thisSerie = serie;
}

void TChartfx::setMargin(std::int16_t side, std::int16_t pixels) {
    log("Margin", {int(side), int(pixels)});
    if (side < Left || side > Bottom) return;
    m_margins[side] = std::clamp<int>(pixels, 0, 1000);
    applyTitles();
}

void TChartfx::setLegendWidth(std::int16_t width) {
    log("LegendWidth", {int(width)});
    m_legendWidth = width;  // one series: the legend stays hidden
}

void TChartfx::setTitle(std::int16_t side, const QString& text) {
    log("Title", {int(side), text});
    if (side < Left || side > Bottom) return;
    m_titles[side] = text;
    applyTitles();
}

void TChartfx::setStoredTitle(Side side, const QString& text) {
    m_titles[side] = text;
    applyTitles();
}

int TChartfx::OpenDataEx(std::int16_t kind, std::int32_t series, std::int32_t points) {
    log("OpenDataEx", {int(kind), series, points});
    if (kind != kValues) return 0;
    m_seriesCount = std::max<std::int32_t>(series, 0);
    m_points = std::max<std::int32_t>(points, 0);
    m_values.assign(static_cast<std::size_t>(m_seriesCount) * static_cast<std::size_t>(m_points), 0.0);
    m_values.shrink_to_fit();
    m_thisPoint = 0;
    m_open = true;
    return 0;
}

void TChartfx::setThisPoint(std::int16_t point) {
    log("ThisPoint", {int(point)});
    m_thisPoint = point;
}

void TChartfx::setThisValue(double value) {
    // One entry stands for a run of values: a plot writes one per line of the log.
    if (m_valueRunEntry < 0) {
        log("ThisValue", {qlonglong(0)});
        m_valueRunEntry = static_cast<std::ptrdiff_t>(m_calls.size()) - 1;
        m_valueRunCount = 0;
    }
    ++m_valueRunCount;
    if (m_thisSerie >= 0 && m_thisSerie < m_seriesCount && m_thisPoint >= 0 && m_thisPoint < m_points)
        m_values[static_cast<std::size_t>(m_thisSerie) * static_cast<std::size_t>(m_points) +
                 static_cast<std::size_t>(m_thisPoint)] = value;
    if (m_autoIncrement) ++m_thisPoint;
}

void TChartfx::setScale(std::int16_t index, double value) {
    log("Scale", {int(index), value});
    if (index == 0)
        m_scaleMin = value;
    else if (index == 1)
        m_scaleMax = value;
    else
        return;
    applyScale();
}

bool TChartfx::CloseData(std::int16_t kind) {
    log("CloseData", {int(kind)});
    if (kind != kValues || !m_open) return false;
    m_open = false;
    m_drawnCount = m_seriesCount > 0 ? m_points : 0;
    m_loadedColumns = -1;
    const double last = std::max(2, m_drawnCount);
    setAxis(m_axisX, 1, last, 1);
    reload();
    return true;
}

QColor TChartfx::lineColor() const {
    return QColor(int(m_lineColor & 0xFF), int((m_lineColor >> 8) & 0xFF), int((m_lineColor >> 16) & 0xFF));
}

int TChartfx::drawnPointCount() const {
    return static_cast<int>(m_series->count());
}

void TChartfx::applyLook() {
    QPen pen(lineColor());
    pen.setWidth(m_lineWidth);
    m_series->setPen(pen);
    m_series->setPointsVisible(m_pointType != kNoMarkers && m_drawnCount <= m_loadedColumns);
}

void TChartfx::applyScale() {
    const double low = std::min(m_scaleMin, m_scaleMax), high = std::max(m_scaleMin, m_scaleMax);
    m_axisY->setLabelFormat(QStringLiteral("%.") + QString::number(m_decimals) + QLatin1Char('f'));
    setAxis(m_axisY, low, high > low ? high : low + 1, m_decimals == 0 ? 1 : std::pow(10.0, -m_decimals));
}

void TChartfx::applyTitles() {
    m_chart->setTitle(m_titles[Top]);
    m_axisY->setTitleText(m_titles[Left]);
    m_axisX->setTitleText(m_titles[Bottom]);
    // The room at the top holds the title, which Qt Charts lays out inside the margins.
    const int titleHeight = m_titles[Top].isEmpty() ? 0 : QFontMetrics(m_chart->titleFont()).height();
    m_chart->setMargins(QMargins(m_margins[Left] + 4, std::max(4, m_margins[Top] - titleHeight),
                                 m_margins[Right] + 8, m_margins[Bottom] + 4));
}

void TChartfx::reload() {
    // Columns of device pixels across the plot area: drawing more points than that adds nothing.
    const qreal width = m_chart->plotArea().width() > 0 ? m_chart->plotArea().width() : this->width();
    const int columns = std::max(1, int(std::ceil(width * devicePixelRatioF())));
    if (columns == m_loadedColumns) return;
    m_loadedColumns = columns;

    const std::size_t n =
        static_cast<std::size_t>(std::min<qsizetype>(m_drawnCount, qsizetype(m_values.size())));
    const double* v = m_values.data();
    QList<QPointF> points;
    if (n <= static_cast<std::size_t>(2 * columns)) {
        points.reserve(qsizetype(n));
        for (std::size_t i = 0; i < n; ++i) points.append(QPointF(double(i + 1), v[i]));
    } else {
        // The lowest and highest value of each column, in the order they come, keeps the line's
        // envelope exactly as all the points would draw it.
        points.reserve(2 * columns);
        for (int c = 0; c < columns; ++c) {
            const std::size_t from = n * std::size_t(c) / std::size_t(columns);
            const std::size_t to = n * std::size_t(c + 1) / std::size_t(columns);
            if (from >= to) continue;
            std::size_t lo = from, hi = from;
            for (std::size_t i = from + 1; i < to; ++i) {
                if (v[i] < v[lo]) lo = i;
                if (v[i] > v[hi]) hi = i;
            }
            const std::size_t first = std::min(lo, hi), second = std::max(lo, hi);
            points.append(QPointF(double(first + 1), v[first]));
            if (second != first) points.append(QPointF(double(second + 1), v[second]));
        }
    }
    m_series->replace(points);
    applyLook();
}

void TChartfx::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_view->setGeometry(rect());
}

bool TChartfx::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view->viewport() && event->type() == QEvent::Paint) ++m_paints;
    return QWidget::eventFilter(watched, event);
}

}  // namespace orvanel
