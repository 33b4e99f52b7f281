/*
 * Draws one series of values as a line chart that can be zoomed, dragged and read point by point.
 * Values go into a buffer between opening and closing the data, and closing commits their count
 * and shows the first view. Wheel, mouse and key input passes through an event filter that works
 * out a new part of the plot. That part is fitted to the limits in showView, kept in m_shown, and
 * turned into axis ranges and a reduced point list. The image exports render the scene as shown,
 * while the CSV export reads the full buffer.
 */
#include "logging/chartfx3.h"

#include <QApplication>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QSvgGenerator>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/chart_palette.h"
#include "platform/errors.h"
#include "platform/whole_file.h"

namespace orvanel {

namespace {
// A round step (1, 2 or 5 times a power of ten) that cuts a range into about `parts` pieces.
double niceStep(double range, int parts, double smallest) {
    // Written as a negation so that NaN ends here too, before the logarithm below.
    if (!(range > 0)) return smallest;
    const double raw = range / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    // A range of 100 in 6 parts gives raw 16.7, power 10 and f 1.67, so the step is 20.
    const double step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
    return std::max(step, smallest);
}

// A range with round ticks. The tick count stays fixed while the range changes, since an
// interval meant for a small range would put a label at every step of a large one meanwhile.
void setAxis(QValueAxis* axis, double low, double high, double smallest) {
    const double step = niceStep(high - low, 6, smallest);
    axis->setTickType(QValueAxis::TicksFixed);
    axis->setRange(low, high);
    // Ticks are laid out from the anchor, so it must be a multiple of the step: with low 7 and
    // step 20 the anchor is 20, and the labels read 20, 40, 60 rather than 7, 27, 47.
    axis->setTickAnchor(std::ceil(low / step) * step);
    axis->setTickInterval(step);
    axis->setTickType(QValueAxis::TicksDynamic);
}

// The smallest part of the plot a zoom shows: a few points across, a few steps of the scale up.
constexpr double kNarrowestPoints = 4;
constexpr double kLowestValues = 2;
// One notch of the wheel, one press of + or -.
constexpr double kZoomStep = 1.25;
// A box smaller than this across or up is a click.
constexpr int kSmallestBox = 4;
// How far across the pointer may be from a point that it names.
constexpr double kPointReach = 4;
}  // namespace

// The label is a child item of the box, so it moves, shows and hides with it. The box must
// therefore be constructed first, which the order of the fields in the class ensures.
TChartfx::TChartfx(QWidget* parent)
    : QWidget(parent),
      m_view(new QChartView(this)),
      m_chart(new QChart()),
      m_series(new QLineSeries()),
      m_axisX(new QValueAxis()),
      m_axisY(new QValueAxis()),
      m_marker(new QGraphicsEllipseItem()),
      m_pointBox(new QGraphicsRectItem()),
      m_pointLabel(new QGraphicsSimpleTextItem(m_pointBox)) {
    m_view->setObjectName(QStringLiteral("ChartView"));
    m_view->setFrameStyle(QFrame::NoFrame);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and the point under a resting
    // pointer would not be shown.
    m_view->viewport()->setMouseTracking(true);
    m_chart->legend()->hide();
    m_chart->setBackgroundRoundness(0);
    m_chart->addSeries(m_series);
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    m_series->attachAxis(m_axisX);
    m_series->attachAxis(m_axisY);
    m_axisX->setLabelFormat(QStringLiteral("%.0f"));
    m_view->setChart(m_chart);  // the view owns the chart, the chart its series and axes

    // The point under the pointer: a ring on it and a box with its number and value. The scene
    // owns them.
    m_marker->setZValue(10);
    m_marker->hide();
    m_pointBox->setZValue(10);
    m_pointBox->setBrush(QColor(255, 255, 255, 230));
    m_pointBox->setPen(QPen(QColor(160, 160, 160)));
    m_pointBox->hide();
    // The chart has a scene only once setChart has put it into the view, so these calls must stay
    // after it.
    m_chart->scene()->addItem(m_marker);
    m_chart->scene()->addItem(m_pointBox);

    // Mouse and wheel events go to the viewport but key presses go to the view, which holds the
    // focus, so both are watched.
    m_view->viewport()->installEventFilter(this);
    m_view->installEventFilter(this);
    // A new plot area moves every point on the screen and changes the number of pixel columns. The
    // ring would be left at its old place, and the reduced points would no longer fit the width.
    connect(m_chart, &QChart::plotAreaChanged, this, [this] {
        hidePoint();
        reload();
    });
    applyLook();
    applyTitles();
    applyPalette();
    applyView();
}

TChartfx::~TChartfx() = default;

void TChartfx::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyPalette();
}

void TChartfx::applyPalette() {
    const ChartPalette look(palette());
    m_chart->setBackgroundBrush(look.plot);
    m_chart->setTitleBrush(look.text);
    for (QValueAxis* axis : {m_axisX, m_axisY}) {
        axis->setLabelsBrush(look.text);
        axis->setTitleBrush(look.text);
        axis->setLinePenColor(look.frame);
        axis->setGridLineColor(look.grid);
    }
    QColor box = look.plot;
    // Slightly see-through, so that a line running under the box can still be made out.
    box.setAlpha(230);
    m_pointBox->setBrush(box);
    m_pointBox->setPen(QPen(look.frame));
    m_pointLabel->setBrush(look.text);
}

void TChartfx::setAutoIncrement(bool on) {
    m_autoIncrement = on;
}

void TChartfx::setDecimals(std::int16_t decimals) {
    // The limit also bounds the smallest tick step, which applyView derives from the decimals as a
    // power of ten.
    m_decimals = std::clamp<int>(decimals, 0, 15);
    m_axisY->setLabelFormat(QStringLiteral("%.") + QString::number(m_decimals) + QLatin1Char('f'));
}

void TChartfx::setLineColor(std::uint32_t bgr) {
    m_lineColor = bgr;
    applyLook();
}

void TChartfx::setPointType(std::int16_t type) {
    m_pointType = type;
    applyLook();
}

void TChartfx::setLineWidth(std::int16_t width) {
    // Width 0 is allowed: Qt draws such a pen one pixel wide at any scale.
    m_lineWidth = std::clamp<int>(width, 0, 100);
    applyLook();
}

void TChartfx::setChartType(std::int16_t) {
    // Only lines are drawn.
}

void TChartfx::setThisSerie(std::int16_t serie) {
    m_thisSerie = serie;
}

void TChartfx::setMargin(std::int16_t side, std::int16_t pixels) {
    // The side is an index into four-element arrays, so any other number is dropped before it gets
    // there.
    if (side < Left || side > Bottom) return;
    m_margins[side] = std::clamp<int>(pixels, 0, 1000);
    applyTitles();
}

void TChartfx::setLegendWidth(std::int16_t) {
    // One series: the legend stays hidden.
}

void TChartfx::setTitle(std::int16_t side, const QString& text) {
    if (side < Left || side > Bottom) return;
    m_titles[side] = text;
    applyTitles();
}

void TChartfx::setStoredTitle(Side side, const QString& text) {
    m_titles[side] = text;
    applyTitles();
}

// The old values are gone as soon as this returns, but m_drawnCount keeps its old number until
// CloseData. Code that reads the drawn points therefore bounds the count by the size of m_values
// as well.
int TChartfx::OpenDataEx(std::int16_t kind, std::int32_t series, std::int32_t points) {
    if (kind != kValues) return 0;
    m_seriesCount = std::max<std::int32_t>(series, 0);
    m_points = std::max<std::int32_t>(points, 0);
    m_values.assign(static_cast<std::size_t>(m_seriesCount) * static_cast<std::size_t>(m_points), 0.0);
    // Assigning keeps the capacity of a larger earlier set; this asks for that memory back.
    m_values.shrink_to_fit();
    m_thisPoint = 0;
    m_open = true;
    return 0;
}

void TChartfx::setThisPoint(std::int16_t point) {
    m_thisPoint = point;
}

void TChartfx::setThisValue(double value) {
    // With 100 points per series, point 5 of series 1 lies at index 105. A point past the end must
    // be refused here, or it would land in the next series.
    if (m_thisSerie >= 0 && m_thisSerie < m_seriesCount && m_thisPoint >= 0 && m_thisPoint < m_points)
        m_values[static_cast<std::size_t>(m_thisSerie) * static_cast<std::size_t>(m_points) +
                 static_cast<std::size_t>(m_thisPoint)] = value;
    // The point moves on even when the value was dropped, so later values keep their own numbers.
    // The counter is an int and can run past 32767, the highest point setThisPoint can name.
    if (m_autoIncrement) ++m_thisPoint;
}

void TChartfx::setScale(std::int16_t index, double value) {
    if (index == 0)
        m_scaleMin = value;
    else if (index == 1)
        m_scaleMax = value;
    else
        return;
    // While data is open the scale is only stored, and CloseData shows it together with the
    // values. Otherwise the change is shown at once, which also drops any zoom.
    if (!m_open) showView(firstView());
}

bool TChartfx::CloseData(std::int16_t kind) {
    if (kind != kValues || !m_open) return false;
    m_open = false;
    // Must be set before firstView is called below, which takes the width of the plot from it.
    m_drawnCount = m_seriesCount > 0 ? m_points : 0;
    // reload returns early when the view and the column count are unchanged. No real count is -1,
    // so the new values are loaded even into the same view.
    m_loadedColumns = -1;
    hidePoint();
    applyLook();
    showView(firstView());
    return true;
}

int TChartfx::drawnPointCount() const {
    return static_cast<int>(m_series->count());
}

TChartfx::View TChartfx::firstView() const {
    // The ends of the scale may come in either order. Equal ends would leave no height to divide
    // by, so the top is then put one above the bottom.
    const double low = std::min(m_scaleMin, m_scaleMax), high = std::max(m_scaleMin, m_scaleMax);
    // A lone point sits in the middle, where nothing covers it.
    if (m_drawnCount == 1) return {0, 2, low, high > low ? high : low + 1};
    // With no points the range is still 1 to 2, so the width is never zero.
    return {1, double(std::max(2, m_drawnCount)), low, high > low ? high : low + 1};
}

// Each change of the view goes through here, so callers may pass ends that are reversed, too close
// together or outside the plot.
void TChartfx::showView(View view) {
    const View all = firstView();
    const auto fit = [](double& from, double& to, double min, double max, double narrowest) {
        if (!(to > from)) std::swap(from, to);
        // When the whole range is smaller than the limit, the whole range is the limit: three
        // points span 1 to 3, so the narrowest part is 2 wide, not 4.
        narrowest = std::min(narrowest, max - min);
        // Widening keeps the middle: 10 to 11 with a limit of 4 becomes 8.5 to 12.5.
        if (to - from < narrowest) {
            const double middle = (from + to) / 2;
            from = middle - narrowest / 2;
            to = middle + narrowest / 2;
        }
        const double width = std::min(to - from, max - min);
        // The part slides back inside instead of being cut. In a plot of 1 to 100, a request for
        // 95 to 105 shows 90 to 100.
        from = std::clamp(from, min, max - width);
        to = from + width;
    };
    fit(view.left, view.right, all.left, all.right, kNarrowestPoints);
    fit(view.bottom, view.top, all.bottom, all.top, kLowestValues);
    m_shown = view;
    applyView();
}

void TChartfx::zoomAbout(double factor, QPointF anchor) {
    if (!(factor > 0)) return;
    const View v = m_shown;
    // Each edge's distance from the anchor is divided by the factor. For 0 to 100 with anchor 20
    // and factor 1.25 the new edges are 4 and 84, and 20 is still a fifth of the way across. Near
    // the limits showView may shift the result, and the anchor with it.
    showView({anchor.x() - (anchor.x() - v.left) / factor, anchor.x() + (v.right - anchor.x()) / factor,
              anchor.y() - (anchor.y() - v.bottom) / factor, anchor.y() + (v.top - anchor.y()) / factor});
}

QPointF TChartfx::valueAt(QPoint canvasPos) const {
    const QRectF area = m_chart->plotArea();
    const QPointF scenePos = m_view->mapToScene(canvasPos);
    const QPointF inChart = m_chart->mapFromScene(scenePos);
    // Before the first layout the plot area can be empty, and dividing by its size would give no
    // usable place.
    if (area.width() <= 0 || area.height() <= 0) return {m_shown.left, m_shown.bottom};
    // Pixels count downward while values count upward, so the height is taken off the top. Places
    // outside the area are extrapolated, not clamped; showView fits what comes of them.
    return {m_shown.left + (inChart.x() - area.left()) / area.width() * (m_shown.right - m_shown.left),
            m_shown.top - (inChart.y() - area.top()) / area.height() * (m_shown.top - m_shown.bottom)};
}

std::optional<int> TChartfx::pointAt(QPoint canvasPos) const {
    const QRectF area = m_chart->plotArea();
    const QPointF inChart = m_chart->mapFromScene(m_view->mapToScene(canvasPos));
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(m_drawnCount), m_values.size());
    // One pixel of slack on each side keeps points on the very edge within reach.
    if (n == 0 || !area.adjusted(-1, -1, 1, 1).contains(inChart)) return std::nullopt;
    const QPointF at = valueAt(canvasPos);
    const double perPoint = area.width() / (m_shown.right - m_shown.left);   // pixels across
    const double perValue = area.height() / (m_shown.top - m_shown.bottom);  // pixels up
    const double reach = kPointReach / perPoint;
    // Points are numbered from 1: the point at index i lies at i + 1.
    const auto index = [n](double x) { return std::clamp<double>(x - 1, 0, double(n - 1)); };
    // With 2 pixels per point the reach is 2 points. At x = 10.3 the indices run from 8 to 11,
    // which are points 9 to 12.
    std::size_t from = static_cast<std::size_t>(std::ceil(index(at.x() - reach)));
    std::size_t to = static_cast<std::size_t>(std::floor(index(at.x() + reach)));
    const std::size_t nearest = static_cast<std::size_t>(std::lround(index(at.x())));
    // When points lie further apart than the reach, the rounding leaves from above to. Taking in
    // the nearest index makes sure that at least one point is compared.
    from = std::min(from, nearest);
    to = std::max(to, nearest);
    std::size_t best = nearest;
    double bestDistance = -1;
    for (std::size_t i = from; i <= to; ++i) {
        // Both distances are in pixels, so the choice matches what the eye sees whatever the two
        // scales are.
        const double dx = (double(i + 1) - at.x()) * perPoint, dy = (m_values[i] - at.y()) * perValue;
        const double distance = dx * dx + dy * dy;
        // Only a strictly smaller distance wins, so of two equally near points the lower number is
        // named.
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return static_cast<int>(best + 1);
}

QString TChartfx::pointText() const {
    // Hiding the box leaves its last text in the label, so visibility decides whether there is a
    // text.
    return m_pointBox->isVisible() ? m_pointLabel->text() : QString();
}

void TChartfx::showPointUnder(QPoint canvasPos) {
    const std::optional<int> point = pointAt(canvasPos);
    if (!point) {
        hidePoint();
        return;
    }
    const std::size_t i = static_cast<std::size_t>(*point - 1);
    const QPointF place = m_chart->mapToPosition(QPointF(double(*point), m_values[i]), m_series);
    const qreal radius = std::max(4, m_lineWidth + 2);
    m_marker->setPen(QPen(lineColor(), 1.5));
    m_marker->setRect(QRectF(place.x() - radius, place.y() - radius, 2 * radius, 2 * radius));
    // The nearest point across may have a value above or below the part in view. Its ring is then
    // hidden, but the box still gives its number and value.
    m_marker->setVisible(m_chart->plotArea().contains(place));
    // The ring is placed before this test because a zoom or drag moves the same point on the
    // screen. The box does not depend on that, so it is rebuilt only for another point or after it
    // was hidden.
    if (int(i) == m_pointShown && m_pointBox->isVisible()) return;
    m_pointShown = int(i);
    const QString value = QString::number(m_values[i], 'f', m_decimals);
    // The name and value are inserted last, so a percent sign in the name is not taken for a
    // placeholder.
    m_pointLabel->setText(QStringLiteral("Point %1   %2").arg(*point).arg(
        m_valueName.isEmpty() ? value : m_valueName + QLatin1Char(' ') + value));
    const QRectF text = m_pointLabel->boundingRect();
    m_pointLabel->setPos(4, 2);
    const QRectF area = m_chart->plotArea();
    m_pointBox->setRect(0, 0, text.width() + 8, text.height() + 4);
    // The 12 is 8 for the padding inside the box and 4 for the gap to the edge. A text 100 wide in
    // an area ending at 600 gives a box from 488 to 596.
    m_pointBox->setPos(area.right() - text.width() - 12, area.top() + 4);
    m_pointBox->show();
}

void TChartfx::hidePoint() {
    m_marker->hide();
    m_pointBox->hide();
    m_pointShown = -1;
}

QColor TChartfx::lineColor() const {
    // Red is in the lowest byte: 0x00800000 gives red 0, green 0 and blue 128.
    return QColor(int(m_lineColor & 0xFF), int((m_lineColor >> 8) & 0xFF), int((m_lineColor >> 16) & 0xFF));
}

void TChartfx::applyLook() {
    QPen pen(lineColor());
    pen.setWidth(m_lineWidth);
    m_series->setPen(pen);
    m_series->setColor(lineColor());
    // A lone point has no line to show it: it is drawn as a dot of the line's colour.
    const bool lone = m_drawnCount == 1;
    m_series->setMarkerSize(std::max(6, 3 * m_lineWidth));
    m_series->setPointsVisible(lone || (m_pointType != kNoMarkers && m_drawnCount <= m_loadedColumns));
}

void TChartfx::applyView() {
    setAxis(m_axisX, m_shown.left, m_shown.right, 1);
    // A step finer than the last decimal shown would give neighbouring ticks the same label. With
    // 2 decimals the smallest step is 0.01.
    setAxis(m_axisY, m_shown.bottom, m_shown.top, m_decimals == 0 ? 1 : std::pow(10.0, -m_decimals));
    // New labels may change the plot area, which already calls reload through the signal. This
    // call covers the case where the area stays the same, and returns early when there is nothing
    // left to do.
    reload();
}

void TChartfx::applyTitles() {
    m_chart->setTitle(m_titles[Top]);
    m_axisY->setTitleText(m_titles[Left]);
    m_axisX->setTitleText(m_titles[Bottom]);
    // The room at the top holds the title, which Qt Charts lays out inside the margins.
    const int titleHeight = m_titles[Top].isEmpty() ? 0 : QFontMetrics(m_chart->titleFont()).height();
    // With a top margin of 40 and a title 16 high, 24 are left for the margin itself. A title
    // higher than the margin leaves 4.
    m_chart->setMargins(QMargins(m_margins[Left] + 4, std::max(4, m_margins[Top] - titleHeight),
                                 m_margins[Right] + 8, m_margins[Bottom] + 4));
}

void TChartfx::reload() {
    // Columns of device pixels across the plot area: drawing more points than that adds nothing.
    const qreal width = m_chart->plotArea().width() > 0 ? m_chart->plotArea().width() : this->width();
    const int columns = std::max(1, int(std::ceil(width * devicePixelRatioF())));
    // The values are not part of this test, so code that changes them must reset m_loadedColumns
    // first.
    if (columns == m_loadedColumns && m_loadedView == m_shown) return;
    m_loadedColumns = columns;
    m_loadedView = m_shown;

    // The points in view and one more at each side, so that the line runs to the edges.
    const std::size_t n =
        static_cast<std::size_t>(std::min<qsizetype>(m_drawnCount, qsizetype(m_values.size())));
    const double* v = m_values.data();
    const auto clampIndex = [n](double i) { return static_cast<std::size_t>(std::clamp<double>(i, 0, double(n))); };
    // Point p lies at p and has the index p - 1.
    const std::size_t first = clampIndex(std::ceil(m_shown.left) - 2);
    const std::size_t end = clampIndex(std::floor(m_shown.right) + 1);
    const std::size_t count = end > first ? end - first : 0;
    QList<QPointF> points;
    if (count <= static_cast<std::size_t>(2 * columns)) {
        points.reserve(qsizetype(count));
        for (std::size_t i = first; i < end; ++i) points.append(QPointF(double(i + 1), v[i]));
    } else {
        // The lowest and highest value of each column, in the order they come, keeps the line's
        // envelope exactly as all the points would draw it.
        points.reserve(2 * columns);
        for (int c = 0; c < columns; ++c) {
            // Multiplying before dividing makes each slice end where the next begins, so no point
            // is skipped or taken twice: 10 points in 3 columns split into 0-3, 3-6 and 6-10.
            const std::size_t from = first + count * std::size_t(c) / std::size_t(columns);
            const std::size_t to = first + count * std::size_t(c + 1) / std::size_t(columns);
            if (from >= to) continue;
            std::size_t lo = from, hi = from;
            for (std::size_t i = from + 1; i < to; ++i) {
                if (v[i] < v[lo]) lo = i;
                if (v[i] > v[hi]) hi = i;
            }
            // Values 5, 9, 2 at points 4 to 6 give (5, 9) and then (6, 2), so the line still runs
            // left to right. In a flat slice both indices are the same and one point is enough.
            const std::size_t a = std::min(lo, hi), b = std::max(lo, hi);
            points.append(QPointF(double(a + 1), v[a]));
            if (b != a) points.append(QPointF(double(b + 1), v[b]));
        }
    }
    // Replacing the whole list makes the chart update once, not once for each point.
    m_series->replace(points);
}

void TChartfx::savePng(const QString& path) const {
    // The ring and box belong to the pointer, not to the plot. They are hidden for the grab and
    // then put back as they were.
    const bool marker = m_marker->isVisible(), box = m_pointBox->isVisible();
    m_marker->hide();
    m_pointBox->hide();
    const QImage image = m_view->grab().toImage();
    m_marker->setVisible(marker);
    m_pointBox->setVisible(box);
    // Made in memory, so that only the file's own write can fail, with the system's reason.
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QImageWriter writer(&png, "png");
    if (!writer.write(image)) throw Error(QStringLiteral("Cannot write %1: %2").arg(path, writer.errorString()));
    writeFileWhole(path, png.data());
}

void TChartfx::saveSvg(const QString& path) const {
    QBuffer drawing;
    drawing.open(QIODevice::WriteOnly);
    {
        // The drawing is complete only when the painter has ended and the generator is gone. Both
        // live in this block, the painter declared last so that it goes first, and the buffer is
        // read after it.
        QSvgGenerator svg;
        svg.setOutputDevice(&drawing);
        svg.setSize(m_view->size());
        svg.setViewBox(QRect(QPoint(0, 0), m_view->size()));
        svg.setTitle(m_titles[Top]);
        QPainter painter(&svg);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool marker = m_marker->isVisible(), box = m_pointBox->isVisible();
        m_marker->hide();
        m_pointBox->hide();
        // The source is the part of the scene that the viewport shows, so the drawing has the same
        // extent as the window.
        m_chart->scene()->render(&painter, QRectF(QPointF(0, 0), m_view->size()),
                                 m_view->mapToScene(m_view->viewport()->rect()).boundingRect());
        m_marker->setVisible(marker);
        m_pointBox->setVisible(box);
    }
    writeFileWhole(path, drawing.data());
}

void TChartfx::saveCsv(const QString& path, const QString& header) const {
    QByteArray text = header.toUtf8() + '\n';
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(m_drawnCount), m_values.size());
    // About 14 bytes a line is only an estimate to save reallocations; longer lines still fit.
    text.reserve(qsizetype(n) * 14 + text.size());
    for (std::size_t i = 0; i < n; ++i) {
        text += QByteArray::number(qulonglong(i + 1));
        text += ',';
        // 17 significant digits let any double be read back exactly, at the price of texts such as
        // 0.10000000000000001 for 0.1.
        text += QByteArray::number(m_values[i], 'g', 17);
        text += '\n';
    }
    writeFileWhole(path, text);
}

void TChartfx::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the view, so it is fitted here by hand. The plot area then changes, and
    // that signal reloads the points.
    m_view->setGeometry(rect());
}

bool TChartfx::eventFilter(QObject* watched, QEvent* event) {
    // From the view itself only key presses are taken. What canvasEvent does not use goes on to
    // Qt's normal handling.
    if (watched == m_view->viewport() || (watched == m_view && event->type() == QEvent::KeyPress)) {
        if (canvasEvent(event)) return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool TChartfx::canvasEvent(QEvent* event) {
    QWidget* canvas = m_view->viewport();
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const int notches = wheel->angleDelta().y();
        if (notches == 0) return true;
        // Qt reports 120 for one notch. Fine wheels and touchpads send less and zoom in
        // proportion: 60 gives the square root of 1.25, about 1.12.
        zoomAbout(std::pow(kZoomStep, notches / 120.0), valueAt(wheel->position().toPoint()));
        // The pointer has not moved, but another point may now lie under it.
        showPointUnder(wheel->position().toPoint());
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_view->setFocus(Qt::MouseFocusReason);
        const bool move = mouse->button() == Qt::MiddleButton ||
                          (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ShiftModifier));
        if (move)
            m_drag = Drag::Move;
        else if (mouse->button() == Qt::LeftButton)
            m_drag = Drag::Box;
        else
            return false;
        m_dragFrom = mouse->position().toPoint();
        // A drag is measured from the view at the press, not from the last move, so rounding does
        // not add up and returning the pointer to its start restores the view.
        m_dragView = m_shown;
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        if (m_drag == Drag::Move) {
            const QRectF area = m_chart->plotArea();
            if (area.width() > 0 && area.height() > 0) {
                // Dragging 50 pixels right in an area 500 wide that shows 100 points gives 10, and
                // the view moves 10 points lower, so the plot follows the pointer.
                const double dx = (at.x() - m_dragFrom.x()) / area.width() * (m_dragView.right - m_dragView.left);
                const double dy = (at.y() - m_dragFrom.y()) / area.height() * (m_dragView.top - m_dragView.bottom);
                showView({m_dragView.left - dx, m_dragView.right - dx, m_dragView.bottom + dy, m_dragView.top + dy});
            }
        } else if (m_drag == Drag::Box) {
            // Made at the first box and kept for later ones; the canvas is its parent and deletes
            // it.
            if (!m_rubberBand) m_rubberBand = new QRubberBand(QRubberBand::Rectangle, canvas);
            m_rubberBand->setGeometry(QRect(m_dragFrom, at).normalized());
            m_rubberBand->show();
        }
        showPointUnder(at);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A release without a drag of ours, such as that of the right button, is left to the view.
        if (m_drag == Drag::None) return false;
        const Drag drag = m_drag;
        m_drag = Drag::None;
        if (m_rubberBand) m_rubberBand->hide();
        const QRect box = QRect(m_dragFrom, mouse->position().toPoint()).normalized();
        if (drag == Drag::Box && box.width() >= kSmallestBox && box.height() >= kSmallestBox) {
            const QPointF a = valueAt(box.topLeft()), b = valueAt(box.bottomRight());
            // The top of the box is the smaller pixel row but the higher value, so b gives the
            // bottom and a the top.
            showView({a.x(), b.x(), b.y(), a.y()});
        }
        showPointUnder(mouse->position().toPoint());
        return true;
    }
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        // The release that ends the double click then finds no drag and cannot zoom.
        m_drag = Drag::None;
        resetView();
        return true;
    case QEvent::Leave:
        hidePoint();
        return false;
    case QEvent::ContextMenu:
        emit menuRequested(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    case QEvent::KeyPress: {
        const View v = m_shown;
        // One press moves a tenth of what is in view, so the steps shrink as the user zooms in. At
        // the edge showView stops the move and keeps the size.
        const double across = (v.right - v.left) / 10, up = (v.top - v.bottom) / 10;
        const QPointF middle((v.left + v.right) / 2, (v.bottom + v.top) / 2);
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left: showView({v.left - across, v.right - across, v.bottom, v.top}); return true;
        case Qt::Key_Right: showView({v.left + across, v.right + across, v.bottom, v.top}); return true;
        case Qt::Key_Up: showView({v.left, v.right, v.bottom + up, v.top + up}); return true;
        case Qt::Key_Down: showView({v.left, v.right, v.bottom - up, v.top - up}); return true;
        // The equals key counts as plus because many keyboards have both on one key, with plus
        // needing Shift.
        case Qt::Key_Plus: case Qt::Key_Equal: zoomAbout(kZoomStep, middle); return true;
        case Qt::Key_Minus: zoomAbout(1 / kZoomStep, middle); return true;
        case Qt::Key_Home: resetView(); return true;
        default: return false;
        }
    }
    default:
        return false;
    }
}

}  // namespace orvanel
