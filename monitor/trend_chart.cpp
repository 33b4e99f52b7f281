/*
 * Draws the lines of a trend store as value strips above a lane of event marks and a band of FLL
 * states, all on one time axis, and lets mouse and keys zoom, pan and read it. Everything is
 * placed through viewFrom and viewTo, which are worked out from the newest line while the chart
 * follows and are fixed once fixView has run; reset goes back to following. Painting goes from
 * paintEvent to chartImage, a pixmap kept until its key changes, and on to drawChart, with the
 * cursor and the drag box laid over it. Drawing a strip records its value range in m_drawnRange,
 * which the cursor's rings and the box zoom read later, so a paint must come before them.
 */
#include "monitor/trend_chart.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/chart_palette.h"
#include "platform/colors.h"
#include "platform/errors.h"
#include "platform/utc_time.h"
#include "platform/whole_file.h"
#include "platform/widgets.h"

namespace orvanel {

namespace {

// The left margin holds the value labels, which end 5 pixels before the plot; the bottom one holds
// two rows of text, the tick labels and the captions under them.
constexpr int kLeft = 64, kRight = 12, kTop = 6, kBottom = 34;
constexpr int kGap = 6;
// In pixels: a box narrower than this counts as a click and changes no view, and one lower than
// this zooms the time but not the values.
constexpr int kDragThreshold = 4;
constexpr int kPickPixels = 6;  // how far from the pointer the readout's line may be
// Shares of the height, in the order of TrendSeries. The titles and both colour tables are indexed
// the same way, so all four have to be changed together.
constexpr std::array<int, kTrendSeriesCount> kStripWeights = {3, 2, 1};
const char* const kStripTitles[kTrendSeriesCount] = {"Frequency offset (ppb)", "DAC value",
                                                     "Holdover counter"};
// Each strip's line on a light plot area, and on a dark one.
const QColor kLineColors[kTrendSeriesCount] = {QColor(0, 0, 160), QColor(200, 0, 0), QColor(0, 110, 110)};
const QColor kDarkLineColors[kTrendSeriesCount] = {QColor(130, 170, 255), QColor(255, 120, 120),
                                                   QColor(80, 210, 210)};

// A step of 1, 2 or 5 times a power of ten giving about `ticks` ticks over range.
double niceStep(double range, int ticks) {
    // For a range of 23 and 5 ticks, raw is 4.6 and power is 1, so the step is 5. The range must
    // be above zero, as the logarithm of zero is not finite.
    const double raw = range / std::max(ticks, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    // Reached when raw lies between 5 and 10 times the power: a raw step of 7 becomes 10.
    return 10 * power;
}

// Time axis steps from a second to a week, each a multiple of the one before where it can be.
constexpr qint64 kTimeSteps[] = {1000,     2000,     5000,     10000,    15000,     30000,    60000,
                                 120000,   300000,   600000,   900000,   1800000,   3600000,  7200000,
                                 10800000, 21600000, 43200000, 86400000, 172800000, 604800000};
constexpr qint64 kDayMs = 86400000;

QString utc(qint64 ms, const QString& format) {
    return utcFromMSecs(ms).toString(format);
}

// A moment as ISO 8601 in UTC, to the second: "2026-12-21T02:00:00Z".
QString isoUtc(qint64 ms) {
    return utc(ms, QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

QFont bandLetterFont() {
    return uiFont(10, true);
}

// The mean line of a dense view averages about this many lines at each point (some eight minutes
// at one line per 16 s), so that the 6.25 ppb steps of single lines do not show in it.
constexpr int kLinesPerMean = 32;

// How many columns the mean line averages at each point: enough for kLinesPerMean lines, at least one.
int columnsPerMean(const std::vector<TrendColumn>& columns, std::size_t s) {
    // Works from the average number of lines in the columns that have any, so that a long gap does
    // not widen the mean. With 4 lines a column it takes 32 / 4 = 8 columns; with 40 it takes 1.
    std::int64_t lines = 0, withLines = 0;
    for (const TrendColumn& c : columns) {
        lines += c.series[s].count;
        withLines += c.series[s].count > 0;
    }
    // Without a line withLines is zero too, so this also guards the division below.
    if (lines == 0) return 1;
    const double perColumn = double(lines) / double(withLines);
    return std::max(1, static_cast<int>(std::ceil(kLinesPerMean / perColumn)));
}

// The moving mean of a series over `width` columns centred on each column with values, as pieces
// of line: a piece ends where the lines break (the port was away, a holdover for the offset), and
// no mean reaches across a break.
template <class YOf>
std::vector<QPolygonF> movingMeans(const std::vector<TrendColumn>& columns, std::size_t s, int width,
                                   int left, const YOf& yOf) {
    std::vector<QPolygonF> pieces;
    std::vector<std::size_t> piece;  // the columns with values of the piece under way
    // Turns the piece collected so far into a polyline and empties it for the next. Calling it
    // with nothing collected is harmless, which the first column and an empty view rely on.
    const auto finish = [&] {
        if (piece.empty()) return;
        // Prefix sums of the piece's columns, then each column's window of them.
        std::vector<double> sums(piece.size() + 1, 0.0);
        std::vector<std::int64_t> counts(piece.size() + 1, 0);
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const ColumnRange& v = columns[piece[i]].series[s];
            sums[i + 1] = sums[i] + v.sum;
            counts[i + 1] = counts[i] + v.count;
        }
        // The window counts columns with values, not pixels, and takes half on each side plus the
        // middle one: a width of 8 gives half 4 and up to 9 columns.
        const std::size_t half = static_cast<std::size_t>(width / 2);
        QPolygonF line;
        line.reserve(static_cast<qsizetype>(piece.size()));
        for (std::size_t i = 0; i < piece.size(); ++i) {
            // The window is cut off at the ends of the piece rather than padded: with half 4, the
            // second column averages from column 0 up to and including column 5. The mean there is
            // no longer centred.
            const std::size_t from = i > half ? i - half : 0, to = std::min(piece.size(), i + half + 1);
            // Dividing summed values by summed lines weights a column by the lines it holds. The
            // divisor cannot be zero, because columns without values are not put into a piece.
            const double mean = (sums[to] - sums[from]) / double(counts[to] - counts[from]);
            // One column is one pixel wide; the half puts the point in the middle of its pixel,
            // where the range bars stand.
            line << QPointF(left + static_cast<double>(piece[i]) + 0.5, yOf(mean));
        }
        pieces.push_back(std::move(line));
        piece.clear();
    };
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ColumnRange& v = columns[c].series[s];
        // An empty column does not end the piece by itself: when the next column with values joins
        // the previous one, the line runs on across it.
        if (v.count == 0) continue;
        // The break lies before this column, so the old piece is finished before the column is
        // added to the new one.
        if (!v.joinsPrevious) finish();
        piece.push_back(c);
    }
    // No later break ends the last piece, so it is finished here.
    finish();
    return pieces;
}

// A length of time in its largest unit that keeps a digit or two: "45 s", "8.5 min", "2.1 h".
QString durationText(qint64 ms) {
    // The limits sit at one and a half of the next unit: 89 s stays in seconds, 90 s becomes "1.5
    // min" and 5400 s becomes "1.5 h".
    const double seconds = ms / 1000.0;
    if (seconds < 90) return QStringLiteral("%1 s").arg(std::lround(seconds));
    if (seconds < 5400) return QStringLiteral("%1 min").arg(seconds / 60, 0, 'g', 2);
    return QStringLiteral("%1 h").arg(seconds / 3600, 0, 'g', 2);
}

}  // namespace

// The store is held by reference and must outlive the chart, which reads it again whenever it
// paints or answers the pointer.
TrendChart::TrendChart(const TrendStore& store, QWidget* parent) : QWidget(parent), m_store(store) {
    setObjectName(QStringLiteral("TrendChart"));
    // Without tracking, move events would come only while a button is held, and the readout would
    // not follow the pointer.
    setMouseTracking(true);
    // Lets a click or the Tab key give the chart the focus it needs for keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(360, 260);
    // The pixmap covers the whole widget and drawChart fills it first, so Qt need not clear the
    // background before a paint.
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

// The height tells states apart as well as the colour: in a box 16 pixels high a locked run is 8,
// a disabled one 12 and a holdover the full 16.
int TrendChart::bandRunHeight(FllBand band, int height) {
    switch (band) {
        case FllBand::Locked:
            return height / 2;
        case FllBand::Disabled:
        case FllBand::Other:
            return height * 3 / 4;
        case FllBand::Unlocked:
        case FllBand::Holdover:
            break;
    }
    return height;
}

// Mixed from the palette's own base and text colours, so it stays faint in light and dark themes
// alike.
QColor TrendChart::noDataColor(const QPalette& palette) {
    return blend(palette.color(QPalette::Base), palette.color(QPalette::Text), 0.08);
}

// The hatching lets the first fill show between its strokes, so the grey has to be painted before
// it. It slants the other way from the holdover's hatching in drawBandRun.
void TrendChart::drawGapRun(QPainter& p, const QRect& box, TrendBreak reason, const QPalette& palette) {
    p.fillRect(box, noDataColor(palette));
    // The port was read and no line came: hatched, beside the plain grey of a time not read.
    if (reason == TrendBreak::NoLine)
        p.fillRect(box,
                   QBrush(blend(noDataColor(palette), palette.color(QPalette::Text), 0.5), Qt::FDiagPattern));
}

void TrendChart::drawBandRun(QPainter& p, const QRect& box, FllBand band) {
    const int height = bandRunHeight(band, box.height());
    // The bar stands on the bottom of the box. QRect::bottom() is the last row inside, hence the +
    // 1: a box of rows 100 to 115 and a height of 8 give rows 108 to 115.
    const QRect bar(box.left(), box.bottom() - height + 1, box.width(), height);
    p.fillRect(bar, bandColor(band));
    if (band == FllBand::Holdover) p.fillRect(bar, QBrush(QColor(0, 0, 0, 140), Qt::BDiagPattern));
    // The font and the pen change below, and the callers go on drawing with theirs.
    p.save();
    p.setFont(bandLetterFont());
    const QFontMetrics metrics(p.font());
    const QString letter(fllBandLetter(band));
    const int letterWidth = metrics.horizontalAdvance(letter);
    // A run too narrow or too low for its letter is left as plain colour; there must be 3 pixels
    // to spare on each side.
    if (bar.width() >= letterWidth + 6 && bar.height() >= metrics.ascent()) {
        // On the band's own colour, so that the hatching does not run through it.
        const QRect behind(bar.center().x() - letterWidth / 2 - 1, bar.top(), letterWidth + 3, bar.height());
        p.fillRect(behind, bandColor(band));
        p.setPen(Qt::black);
        p.drawText(bar, Qt::AlignCenter, letter);
    }
    p.restore();
}

// Zero, or anything below it, stands for the whole store, see viewFrom. Setting a span also drops
// a fixed view and the value zooms.
void TrendChart::setSpan(qint64 spanMs) {
    m_spanMs = std::max<qint64>(spanMs, 0);
    reset();
}

// The zoom values are not part of the image's key, only their generation is; without raising it
// the old pixmap would be shown again. The time chosen by showTime is kept.
void TrendChart::reset() {
    m_following = true;
    m_valueZoom = {};
    ++m_zoomGeneration;
    update();
    emit viewChanged();
}

// The end of the view is exclusive. In a live gap it is now rounded up to a whole second: 10200
// gives (10200 + 999) / 1000 * 1000 = 11000, and it stays there until the clock passes 11000.
qint64 TrendChart::viewTo() const {
    if (!m_following) return m_to;
    const qint64 now = m_now ? m_now() : QDateTime::currentMSecsSinceEpoch();
    if (m_store.empty()) return now;
    // While the next line is overdue the view reaches to now (to the next whole second, so that the
    // chart is drawn again once a second, not at every paint), so that the time without one shows.
    if (liveGap() != TrendBreak::None) return std::max(m_store.lastTimeMs() + 1, (now + 999) / 1000 * 1000);
    // One millisecond past the newest line, so that the line itself falls inside the half-open
    // view.
    return m_store.lastTimeMs() + 1;
}

// Either function may be empty: then there is no live gap, or the system clock is used. Both are
// called many times in one paint, through viewTo, so they should be quick, and nowMs must count on
// the same scale as the lines' times.
void TrendChart::setLiveEdge(std::function<TrendBreak()> gap, std::function<qint64()> nowMs) {
    m_liveGap = std::move(gap);
    m_now = std::move(nowMs);
    update();
}

// With an empty store there is no newest line to measure from, so no gap is reported whatever the
// function would say.
TrendBreak TrendChart::liveGap() const {
    return m_liveGap && !m_store.empty() ? m_liveGap() : TrendBreak::None;
}

// Gathers the lines into one column a pixel and keeps them until the view, the store or the width
// changes. The reference points into the chart, so a later call under a different view replaces
// what it refers to.
const std::vector<TrendColumn>& TrendChart::viewColumns() const {
    const ColumnsKey key{viewFrom(), viewTo(), m_store.appended(), m_store.size(), plotArea().width()};
    if (m_columnsKey != key) {
        m_columns = m_store.columns(std::get<0>(key), std::get<1>(key), std::get<4>(key));
        m_columnsKey = key;
    }
    return m_columns;
}

// Keeps the view at least kMinimumRangeMs long. A store with a single line would otherwise give a
// view of 1 ms, from the line's time to the one after it.
qint64 TrendChart::viewFrom() const {
    if (!m_following) return m_from;
    const qint64 to = viewTo();
    qint64 from = m_spanMs > 0 ? to - m_spanMs : (m_store.empty() ? to : m_store.firstTimeMs());
    return std::min(from, to - kMinimumRangeMs);
}

// Every zoom and pan ends here, and the chart stops following new lines until reset. A range that
// is too short, or turned round, is widened about its middle, so that xOf and timeAt do not divide
// by zero.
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

// At least one pixel each way, since the width is a divisor in the conversions between time and
// pixels.
QRect TrendChart::plotArea() const {
    return QRect(kLeft, kTop, std::max(width() - kLeft - kRight, 1), std::max(height() - kTop - kBottom, 1));
}

QRect TrendChart::bandRect() const {
    const QRect area = plotArea();
    return QRect(area.left(), area.bottom() - kBandHeight + 1, area.width(), kBandHeight);
}

QRect TrendChart::markLane() const {
    const QRect band = bandRect();
    return QRect(band.left(), band.top() - kMarkLaneHeight, band.width(), kMarkLaneHeight);
}

// The height left after the band, the mark lane and one gap below each strip is shared out by
// weight: 300 pixels give strips of 150, 100 and 50. What the integer division drops stays empty
// above the lane.
QRect TrendChart::stripRect(TrendSeries series) const {
    const QRect area = plotArea();
    const int total = area.height() - kBandHeight - kMarkLaneHeight - kTrendSeriesCount * kGap;
    const int weights = kStripWeights[0] + kStripWeights[1] + kStripWeights[2];
    int top = area.top();
    for (int s = 0; s < kTrendSeriesCount; ++s) {
        const int h = std::max(total * kStripWeights[static_cast<std::size_t>(s)] / weights, 10);
        if (s == static_cast<int>(series)) return QRect(area.left(), top, area.width(), h);
        top += h + kGap;
    }
    return {};
}

// The inverse of xOf, to the pixel. It also works outside the plot: one pixel past the right edge
// gives exactly viewTo, which the zooms use for the exclusive end.
qint64 TrendChart::timeAt(int x) const {
    const QRect area = plotArea();
    const qint64 from = viewFrom(), to = viewTo();
    return from +
           static_cast<qint64>(std::llround(double(x - area.left()) / area.width() * double(to - from)));
}

// Floor rather than a plain cast: a time 0.4 pixels before the view has to land left of the plot,
// where a cast would put it on the first column.
int TrendChart::xOf(qint64 timeMs) const {
    const QRect area = plotArea();
    const qint64 from = viewFrom(), to = viewTo();
    return area.left() +
           static_cast<int>(std::floor(double(timeMs - from) / double(to - from) * area.width()));
}

// The time under x keeps its place. With a view from 0 to 1000 s, a pivot at 250 s and a factor of
// 0.8, the new view is 50 to 850 s, and 250 is still a quarter of the way in.
void TrendChart::zoomTime(double factor, int x) {
    const qint64 from = viewFrom(), to = viewTo();
    const qint64 pivot = timeAt(std::clamp(x, plotArea().left(), plotArea().right() + 1));
    fixView(pivot - static_cast<qint64>(std::llround(double(pivot - from) * factor)),
            pivot + static_cast<qint64>(std::llround(double(to - pivot) * factor)));
}

// The fraction is of the view's length, and a negative one goes back in time.
void TrendChart::pan(double fraction) {
    const qint64 from = viewFrom(), to = viewTo();
    const qint64 shift = static_cast<qint64>(std::llround(double(to - from) * fraction));
    fixView(from + shift, to + shift);
}

std::pair<double, double> TrendChart::autoRange(TrendSeries series,
                                                const std::vector<TrendColumn>& columns) const {
    const auto s = static_cast<std::size_t>(series);
    // A range chosen with a box wins over the data and is used as it is, without padding.
    if (m_valueZoom[s]) return *m_valueZoom[s];
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (const TrendColumn& c : columns) {
        if (c.series[s].count == 0) continue;
        low = std::min(low, c.series[s].minimum);
        high = std::max(high, c.series[s].maximum);
    }
    // Still crossed over means that no column had a value, as for the offset during a long
    // holdover; any range above zero will do for an empty strip.
    if (low > high) return {0.0, 1.0};
    if (series == TrendSeries::Holdover) low = std::min(low, 0.0);
    // A flat line has no extent to take 8 % of, so it gets 1 % of its value and at least 1: a
    // constant 500 is shown from 495 to 505, a constant 0 from -1 to 1.
    const double pad = high > low ? (high - low) * 0.08 : std::max(std::abs(high) * 0.01, 1.0);
    return {low - pad, high + pad};
}

std::pair<double, double> TrendChart::valueRange(TrendSeries series) const {
    return autoRange(series, m_store.columns(viewFrom(), viewTo(), plotArea().width()));
}

void TrendChart::changeEvent(QEvent* event) {
    // The palette and the font are not in the image's key, so a change of either has to discard
    // the pixmap by hand.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) m_imageKey.reset();
    QWidget::changeEvent(event);
}

const QPixmap& TrendChart::chartImage() {
    const qreal ratio = devicePixelRatioF();
    // What drawChart depends on has to be in this key, or be handled in changeEvent, or the chart
    // shows an old picture. The + 1 keeps marks that have not changed yet apart from having no
    // marks, which is 0.
    const ImageKey key{viewFrom(), viewTo(), m_store.appended(), m_store.size(),
                       size(),     ratio,    m_zoomGeneration,   m_marks ? m_marks->changes() + 1 : 0,
                       liveGap()};
    if (m_imageKey == key) return m_image;
    m_imageKey = key;
    // Sized in device pixels and then told its ratio, so that drawChart works in widget
    // coordinates and is still sharp on a scaled screen.
    m_image = QPixmap(size() * ratio);
    m_image.setDevicePixelRatio(ratio);
    QPainter p(&m_image);
    drawChart(p);
    return m_image;
}

// The cursor and the box are drawn over the finished pixmap, so that moving the pointer does not
// draw the strips again. The pixmap comes first because making it fills m_drawnRange, which
// drawCursor reads.
void TrendChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, chartImage());
    if (m_store.empty()) return;
    drawCursor(p);
    if (m_drag == Drag::Box) {
        const ChartPalette look(palette());
        p.setPen(QPen(look.text, 1, Qt::DashLine));
        p.setBrush(QColor(0, 0, 255, 30));
        p.drawRect(QRect(m_pressAt, m_dragAt).normalized());
    }
}

// Used for the pixmap and for saveSvg alike, so whatever is drawn here is in both. The font set
// here is the one the parts below measure their labels with.
void TrendChart::drawChart(QPainter& p) {
    const ChartPalette look(palette());
    p.fillRect(rect(), look.window);
    const QRect area = plotArea();
    p.setFont(uiFont(11));
    if (m_store.empty()) {
        p.setPen(look.muted);
        p.drawText(area, Qt::AlignCenter, QStringLiteral("No status line received yet"));
        return;
    }
    const std::vector<TrendColumn>& columns = viewColumns();
    for (int s = 0; s < kTrendSeriesCount; ++s) drawStrip(p, static_cast<TrendSeries>(s), columns);
    drawBand(p, columns);
    drawMarks(p);
    drawTimeAxis(p);
}

void TrendChart::drawStrip(QPainter& p, TrendSeries series, const std::vector<TrendColumn>& columns) const {
    const ChartPalette look(palette());
    const auto s = static_cast<std::size_t>(series);
    const QRect r = stripRect(series);
    p.fillRect(r, look.plot);
    const auto range = autoRange(series, columns);
    // Kept for drawCursor and the box zoom, which must use the range on screen even if new lines
    // have moved the automatic one since.
    m_drawnRange[s] = range;
    const double span = range.second - range.first;
    // The lowest value falls on the last row of the strip and the highest on the first, hence the
    // height less one.
    auto yOf = [&](double v) { return r.bottom() - (v - range.first) / span * (r.height() - 1); };

    // Value grid and labels.
    const QFontMetrics metrics(p.font());
    // About one label for every two text heights, and three at least.
    const int ticks = std::max(3, r.height() / (metrics.height() * 2));
    const double step = niceStep(span, ticks);
    // Starts at the first multiple of the step inside the range: from -3.2 with a step of 2 it is
    // ceil(-1.6) * 2 = -2.
    for (double v = std::ceil(range.first / step) * step; v <= range.second; v += step) {
        const int y = static_cast<int>(std::lround(yOf(v)));
        p.setPen(look.grid);
        p.drawLine(r.left(), y, r.right(), y);
        p.setPen(look.text);
        // Adding steps can leave a tiny remainder where zero should be, which would be labelled as
        // something like 1e-17.
        const double shown = std::abs(v) < step * 1e-6 ? 0.0 : v;
        p.drawText(QRect(0, y - metrics.height() / 2, kLeft - 5, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(shown, 'g', 6));
    }

    p.setPen(look.grid);
    // The same ticks as drawTimeAxis uses, so that the grid lines of the strips stand over the
    // labels.
    for (qint64 t : timeTicks()) {
        const int x = xOf(t);
        p.drawLine(x, r.top() + 1, x, r.bottom() - 1);
    }

    p.save();
    p.setClipRect(r);
    const QColor colour = look.line(kLineColors[s], kDarkLineColors[s]);
    const bool means = drawsMeans();
    // Dense: each column's range faintly, a moving mean on top as the line. Sparse: the bar from
    // the lowest to the highest value of each column, joined to its neighbours.
    p.setPen(QPen(means ? blend(look.plot, colour, 0.3) : colour, 1));
    // No column drawn yet. The first one in view may say it joins a line left of the view, and
    // there is nothing here to join it to.
    int previousX = -1;
    double previousLast = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ColumnRange& v = columns[c].series[s];
        if (v.count == 0) continue;
        const int x = r.left() + static_cast<int>(c);
        // Joins the last value of the previous column that had any to the first of this one, also
        // across empty columns; after a break no line is drawn.
        if (!means && v.joinsPrevious && previousX >= 0)
            p.drawLine(QPointF(previousX + 0.5, yOf(previousLast)), QPointF(x + 0.5, yOf(v.first)));
        p.drawLine(QPointF(x + 0.5, yOf(v.maximum)), QPointF(x + 0.5, yOf(v.minimum)));
        previousX = x;
        previousLast = v.last;
    }
    const int meanColumns = means ? columnsPerMean(columns, s) : 0;
    if (means) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour, 1.5));
        for (const QPolygonF& piece : movingMeans(columns, s, meanColumns, r.left(), yOf)) {
            // A polyline of one point draws nothing, so a piece of a single column is drawn as a
            // dot.
            if (piece.size() > 1)
                p.drawPolyline(piece);
            else
                p.drawPoint(piece.front());
        }
    }
    p.restore();

    p.setPen(look.frame);
    p.setBrush(Qt::NoBrush);
    // An outline one pixel wide reaches one pixel beyond the rectangle's width and height, so it
    // is drawn one smaller to stay within the strip.
    p.drawRect(r.adjusted(0, 0, -1, -1));
    QString title = QString::fromLatin1(kStripTitles[s]);
    // The mean's width as a time: in a view of 8 h over 800 pixels a column is 36 s, and 8 columns
    // are 288 s, told as "4.8 min".
    if (means)
        title +=
            QStringLiteral(": mean over %1, range shaded")
                .arg(durationText((viewTo() - viewFrom()) * meanColumns / std::max<qint64>(r.width(), 1)));
    // On the plot area's colour, so that the lines do not run through the words.
    const QRect titleBox = metrics.boundingRect(r.adjusted(4, 1, -4, 0), Qt::AlignLeft | Qt::AlignTop, title);
    QColor behind = look.plot;
    behind.setAlpha(210);
    p.fillRect(titleBox.adjusted(-2, 0, 2, 0), behind);
    p.setPen(look.text);
    p.drawText(r.adjusted(4, 1, -4, 0), Qt::AlignLeft | Qt::AlignTop, title);
}

void TrendChart::drawBand(QPainter& p, const std::vector<TrendColumn>& columns) const {
    const ChartPalette look(palette());
    const QRect r = bandRect();
    p.fillRect(r, noDataColor(palette()));
    // Past the newest line, while the next is overdue: the time without a line so far.
    const TrendBreak live = liveGap();
    // Columns to the right of this one are later than the newest line.
    const int lastColumn = m_store.empty() ? 0 : xOf(m_store.lastTimeMs()) - r.left();
    // The store can give a reason for a gap between two lines, but past the newest there is no
    // second line yet, so the live reason stands in for a column that has none.
    const auto gapOf = [&](std::size_t c) {
        const TrendBreak gap = columns[c].gap;
        return gap == TrendBreak::None && int(c) > lastColumn ? live : gap;
    };
    // Runs of one state, or of one reason for no data, as one piece each.
    std::size_t c = 0;
    // Each turn takes the longest run from c on that is alike and goes on after it. Drawing runs
    // rather than columns leaves room for a letter and keeps the hatching unbroken.
    while (c < columns.size()) {
        if (!columns[c].hasBand) {
            const TrendBreak gap = gapOf(c);
            std::size_t end = c + 1;
            while (end < columns.size() && !columns[end].hasBand && gapOf(end) == gap) ++end;
            // Columns without a line and without a break are merely between two lines; they keep
            // the background.
            if (gap != TrendBreak::None)
                drawGapRun(
                    p, QRect(r.left() + static_cast<int>(c), r.top(), static_cast<int>(end - c), r.height()),
                    gap, palette());
            c = end;
            continue;
        }
        const FllBand band = columns[c].band;
        std::size_t end = c + 1;
        while (end < columns.size() && columns[end].hasBand && columns[end].band == band) ++end;
        drawBandRun(p, QRect(r.left() + static_cast<int>(c), r.top(), static_cast<int>(end - c), r.height()),
                    band);
        c = end;
    }
    p.setPen(look.frame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(look.text);
    p.drawText(QRect(0, r.top(), kLeft - 5, r.height()), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("FLL"));
}

// Takes the smallest step that keeps the labels apart: 800 pixels allow 10 steps, so an hour gets
// 10 minutes (6 steps), since 5 minutes would make 12. Past a week the step doubles until it fits.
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
    // Ticks are multiples of the step counted from the epoch, so they stand at round UTC times and
    // do not drift as the view moves. Division cuts towards zero, so one is added for a positive
    // remainder only: with a step of 10, 25 starts at 30 and -25 at -20.
    for (qint64 t = (from / step + (from % step > 0 ? 1 : 0)) * step; t < to; t += step) ticks.push_back(t);
    return ticks;
}

void TrendChart::drawTimeAxis(QPainter& p) const {
    const ChartPalette look(palette());
    const QRect area = plotArea();
    const QFontMetrics metrics(p.font());
    const qint64 step = timeStep();
    const QString format = step < 60000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    const int labelTop = area.bottom() + 3;
    for (qint64 t : timeTicks()) {
        const int x = xOf(t);
        p.setPen(look.text);
        p.drawLine(x, area.bottom() + 1, x, area.bottom() + 3);
        // The date where a day begins, and at steps of a day and more.
        const QString label =
            step >= kDayMs || t % kDayMs == 0 ? utc(t, QStringLiteral("yyyy-MM-dd")) : utc(t, format);
        const int half = metrics.horizontalAdvance(label) / 2 + 1;
        // The tick itself has been drawn already; a label that does not fit is left out whole.
        if (x - half >= 0 && x + half <= width())  // no label cut at the edges
            p.drawText(QRect(x - half, labelTop, 2 * half, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                       label);
    }
    const QRect captions(area.left(), labelTop + metrics.height(), area.width(), metrics.height());
    p.setPen(look.muted);
    p.drawText(captions, Qt::AlignLeft | Qt::AlignTop, isoUtc(viewFrom()));
    p.drawText(captions, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("time (UTC)"));
    p.drawText(captions, Qt::AlignRight | Qt::AlignTop, isoUtc(viewTo()));
}

void TrendChart::drawCursor(QPainter& p) const {
    const QRect area = plotArea();
    if (m_chosenTime) {
        // The time an event of the log was chosen at: a line through every strip.
        const int x = xOf(*m_chosenTime);
        if (x >= area.left() && x <= area.right()) {
            QColor accent = palette().color(QPalette::Highlight);
            p.setPen(QPen(accent, 2));
            p.drawLine(x, area.top(), x, area.bottom());
        }
    }
    // The chosen time above is drawn independently of the pointer; from here on it is the
    // pointer's line and its rings.
    if (!m_cursorTime) return;
    const int x = xOf(*m_cursorTime);
    if (x < area.left() || x > area.right()) return;
    const ChartPalette look(palette());
    p.setPen(QPen(look.text, 1, Qt::DashLine));
    p.drawLine(x, area.top(), x, area.bottom());
    // The line's value in each strip, or the mean the curve shows there, ringed.
    const int i = m_store.lowerBound(*m_cursorTime);
    // Over means the rings come from m_cursorMean and i is not used; otherwise a cursor past the
    // last line has no value to ring.
    if (!m_cursorMean && i >= m_store.size()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (int s = 0; s < kTrendSeriesCount; ++s) {
        // A series without a mean here, such as the offset in holdover, becomes NaN and gets no
        // ring below.
        const double v = m_cursorMean
                             ? m_cursorMean->value[static_cast<std::size_t>(s)].value_or(std::nan(""))
                             : TrendStore::value(m_store.at(i), static_cast<TrendSeries>(s));
        const auto [low, high] = m_drawnRange[static_cast<std::size_t>(s)];
        const QRect r = stripRect(static_cast<TrendSeries>(s));
        // After a value zoom the curve can lie outside the strip, and a ring there would be drawn
        // over its neighbour.
        if (std::isnan(v) || v < low || v > high) continue;
        const double y = r.bottom() - (v - low) / (high - low) * (r.height() - 1);
        p.setPen(QPen(look.text, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(x + 0.5, y), 3.5, 3.5);
    }
    p.restore();
}

// Gives nothing in the gaps between strips, in the mark lane or on the band.
std::optional<TrendSeries> TrendChart::stripAt(const QPoint& point) const {
    for (int s = 0; s < kTrendSeriesCount; ++s)
        if (stripRect(static_cast<TrendSeries>(s)).contains(point)) return static_cast<TrendSeries>(s);
    return std::nullopt;
}

// Picks the line nearest in time first and then checks how far off it is in pixels, so the reach
// in time grows with the view.
std::optional<int> TrendChart::lineAt(int x) const {
    if (m_store.empty() || x < plotArea().left() || x > plotArea().right()) return std::nullopt;
    const qint64 t = timeAt(x);
    int i = m_store.lowerBound(t);
    // Past the end the last line is taken, which exists because the store is not empty. On a tie
    // the later line wins: with lines at 100 and 116, a time of 108 gives 116.
    if (i == m_store.size() || (i > 0 && t - m_store.at(i - 1).timeMs < m_store.at(i).timeMs - t)) --i;
    if (std::abs(xOf(m_store.at(i).timeMs) - x) > kPickPixels) return std::nullopt;
    return i;
}

QString TrendChart::readoutOf(int i) const {
    const TrendSample& line = m_store.at(i);
    // A line in holdover has no measured offset: the oscillator timed its own window.
    const QString offset = line.band == FllBand::Holdover
                               ? QStringLiteral("offset: holdover")
                               : QStringLiteral("offset %1 ppb").arg(line.offsetPpb(), 0, 'f', 2);
    return QStringLiteral("%1   %2   DAC %3   holdover counter %4   %5")
        .arg(isoUtc(line.timeMs), offset)
        .arg(line.dac)
        .arg(line.holdover)
        .arg(QString::fromLatin1(fllBandName(line.band)));
}

// Works out for one column what movingMeans works out for the whole curve, so that the ring sits
// on the drawn line. A change to the window or to the breaks there has to be made here too.
std::optional<TrendChart::CurveMean> TrendChart::curveMeanAt(int column) const {
    const std::vector<TrendColumn>& columns = viewColumns();
    const int size = static_cast<int>(columns.size());
    if (column < 0 || column >= size) return std::nullopt;
    // The nearest column with lines, within the pick distance.
    int c = -1;
    for (int d = 0; d <= kPickPixels && c < 0; ++d) {
        if (column - d >= 0 && columns[std::size_t(column - d)].count > 0)
            c = column - d;
        else if (column + d < size && columns[std::size_t(column + d)].count > 0)
            c = column + d;
    }
    if (c < 0) return std::nullopt;
    // As the curve is drawn: the columns with values of the piece around c, half the mean's
    // width on each side, never across a break.
    CurveMean mean;
    for (std::size_t s = 0; s < kTrendSeriesCount; ++s) {
        const auto range = [&](int k) -> const ColumnRange& { return columns[std::size_t(k)].series[s]; };
        // The series has no value at this column, so its mean stays empty, and the readout and the
        // ring leave it out.
        if (range(c).count == 0) continue;
        const int half = columnsPerMean(columns, s) / 2;
        double sum = range(c).sum;
        std::int64_t n = range(c).count;
        int from = c, to = c;
        // joinsPrevious is kept on the later column of a pair, so going left asks the column being
        // left. Empty columns are stepped over and do not count towards half.
        for (int taken = 0, k = c; taken < half && range(k).joinsPrevious; ++taken) {
            int j = k - 1;
            while (j >= 0 && range(j).count == 0) --j;
            if (j < 0) break;
            k = from = j;
            sum += range(j).sum;
            n += range(j).count;
        }
        // Going right, the column about to be entered is the one to ask. When it starts a new
        // piece, the window ends before it.
        for (int taken = 0, k = c; taken < half; ++taken) {
            int j = k + 1;
            while (j < size && range(j).count == 0) ++j;
            if (j >= size || !range(j).joinsPrevious) break;
            k = to = j;
            sum += range(j).sum;
            n += range(j).count;
        }
        mean.value[s] = sum / double(n);
        if (s == static_cast<std::size_t>(TrendSeries::Dac)) {
            // Every line has a DAC value: its window is the lines the means are taken over.
            mean.fromColumn = from;
            mean.toColumn = to;
            mean.lines = n;
        }
    }
    return mean;
}

// Tells of a gap before the first line, after the newest or between two neighbours, in that order.
// An ordinary interval between two lines gives an empty text.
QString TrendChart::gapReadout(qint64 t) const {
    if (m_store.empty()) return {};
    const int i = m_store.lowerBound(t);
    if (i == 0) {
        if (t >= m_store.firstTimeMs()) return {};
        return QStringLiteral("%1   no data: before the first line kept (%2)")
            .arg(isoUtc(t), isoUtc(m_store.firstTimeMs()));
    }
    const qint64 before = m_store.at(i - 1).timeMs;
    if (i == m_store.size()) {
        // Past the newest line nothing is wrong until the next one is overdue, and only a live gap
        // says so.
        const TrendBreak live = liveGap();
        if (live == TrendBreak::None) return {};
        const qint64 now = m_now ? m_now() : QDateTime::currentMSecsSinceEpoch();
        return QStringLiteral("No data since %1 (%2 so far): %3")
            .arg(isoUtc(before), durationText(now - before), QString::fromLatin1(trendBreakText(live)));
    }
    // The reason belongs to the line after the gap, which lowerBound has just found.
    const TrendBreak reason = m_store.breakBefore(i);
    if (reason == TrendBreak::None) return {};
    const qint64 after = m_store.at(i).timeMs;
    return QStringLiteral("No data from %1 to %2 (%3): %4")
        .arg(isoUtc(before), isoUtc(after), durationText(after - before),
             QString::fromLatin1(trendBreakText(reason)));
}

// Over means it gives the averaged window, and otherwise the nearest line; where there is neither
// within reach, the reason for the gap, if any.
QString TrendChart::readoutAt(int x) const {
    const QRect area = plotArea();
    if (m_store.empty() || x < area.left() || x > area.right()) return {};
    if (drawsMeans()) {
        const std::optional<CurveMean> mean = curveMeanAt(x - area.left());
        if (!mean) return gapReadout(timeAt(x));
        const auto& offset = mean->value[static_cast<std::size_t>(TrendSeries::Offset)];
        const QString offsetText = offset ? QStringLiteral("offset %1 ppb").arg(*offset, 0, 'f', 2)
                                          : QStringLiteral("offset: holdover");
        const qint64 from = timeAt(area.left() + mean->fromColumn),
                     to = timeAt(area.left() + mean->toColumn + 1);
        return QStringLiteral("%1 to %2: mean of %3 lines   %4   DAC %5   holdover counter %6")
            .arg(isoUtc(from), isoUtc(to))
            .arg(mean->lines)
            .arg(offsetText)
            .arg(mean->value[static_cast<std::size_t>(TrendSeries::Dac)].value_or(0), 0, 'f', 1)
            .arg(mean->value[static_cast<std::size_t>(TrendSeries::Holdover)].value_or(0), 0, 'f', 1);
    }
    if (const std::optional<int> line = lineAt(x)) return readoutOf(*line);
    return gapReadout(timeAt(x));
}

// Moves the cursor and sends the readout. A mark in the lane, which is taken 3 pixels taller both
// ways, comes first and leaves the cursor where it was.
void TrendChart::pointAt(QPoint at) {
    const int x = at.x();
    if (markLane().adjusted(0, -3, 0, 3).contains(at))
        if (const std::optional<std::size_t> mark = markAt(x)) {
            const TrendMark& m = m_marks->marks()[*mark];
            emit readoutChanged(QStringLiteral("%1   %2").arg(isoUtc(m.timeMs), m.text));
            return;
        }
    std::optional<qint64> time;
    std::optional<CurveMean> mean;
    if (drawsMeans()) {
        // The curve is of means: the cursor stands where the pointer is and rings them.
        const QRect area = plotArea();
        if (x >= area.left() && x <= area.right()) mean = curveMeanAt(x - area.left());
        if (mean) time = timeAt(x);
    } else if (const std::optional<int> line = lineAt(x)) {
        // Over single lines the cursor jumps to the line's own time, so its dashed line and the
        // rings stand on a real value.
        time = m_store.at(*line).timeMs;
    }
    // Compared before the members are overwritten, so that moving about near the same line does
    // not repaint.
    if (time != m_cursorTime || mean.has_value() != m_cursorMean.has_value()) update();
    m_cursorTime = time;
    m_cursorMean = mean;
    // The means under an unmoved pointer can change when lines arrive, which the comparison above
    // does not notice.
    if (mean) update();
    emit readoutChanged(readoutAt(x));
}

// A notch is 120 units. Turning up zooms in about the pointer by 0.8 a notch, so two make 0.64,
// and one back down is 1.25.
void TrendChart::wheelEvent(QWheelEvent* event) {
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) {
        // A sideways wheel pans.
        const double sideways = event->angleDelta().x() / 120.0;
        if (sideways != 0) pan(-sideways * 0.1);
        event->accept();
        return;
    }
    // With Shift the wheel pans a tenth of the view per notch, upwards going back in time.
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
        // The view is remembered as it was at the press, because mouseMoveEvent fixes a new one
        // with every move.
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
        // Measured from the press, so rounding does not add up along the drag. Dragging right
        // shows earlier times: 50 pixels at 10 s each move the view back by 500 s.
        const qint64 shift = static_cast<qint64>(std::llround((m_pressAt.x() - at.x()) * msPerPixel));
        fixView(m_panFrom + shift, m_panTo + shift);
    } else if (m_drag == Drag::Box) {
        m_dragAt = at;
        update();
    }
    pointAt(at);
}

void TrendChart::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared before the early returns, so that no way out leaves a drag under way. A pan needs
    // nothing more, as its moves have fixed the view already.
    const Drag drag = m_drag;
    m_drag = Drag::None;
    unsetCursor();
    if (drag != Drag::Box) return;
    const QRect box = QRect(m_pressAt, event->position().toPoint()).normalized();
    // A click, or nearly: the repaint takes the box away and the view stays.
    if (box.width() < kDragThreshold) {
        update();
        return;
    }
    // The box's values, for the strip it was started in.
    if (const auto series = stripAt(m_pressAt); series && box.height() >= kDragThreshold) {
        const QRect r = stripRect(*series);
        const auto [low, high] = m_drawnRange[static_cast<std::size_t>(*series)];
        // The inverse of the mapping in drawStrip: in a strip 101 rows high showing 0 to 10, a row
        // 25 above the last is 2.5.
        auto valueOf = [&](int y) { return low + double(r.bottom() - y) / (r.height() - 1) * (high - low); };
        // The bottom of the box is the lower value. The box is held to the strip it began in, so
        // dragging on into another does not stretch the range.
        m_valueZoom[static_cast<std::size_t>(*series)] = std::make_pair(
            valueOf(std::min(box.bottom(), r.bottom())), valueOf(std::max(box.top(), r.top())));
        // Marks the kept pixmap as out of date; the zoom values themselves are not in its key.
        ++m_zoomGeneration;
    }
    // One past the right edge, so that the last column inside the box stays in view.
    fixView(timeAt(box.left()), timeAt(box.right() + 1));
}

void TrendChart::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends a release after the double click as well; with no drag set, it does nothing.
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
            // 0.8 and 1.25 cancel out, so Plus and then Minus give back the same span.
            zoomTime(0.8, plotArea().center().x());
            break;
        case Qt::Key_Minus:
            zoomTime(1.25, plotArea().center().x());
            break;
        case Qt::Key_Home:
            reset();
            break;
        default:
            // Keys not used here go to the base class, which lets the parent have them.
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void TrendChart::leaveEvent(QEvent*) {
    if (m_cursorTime) {
        m_cursorTime.reset();
        m_cursorMean.reset();
        update();
    }
    // Sent even when there was no cursor, since the readout may be telling of a mark, which sets
    // none.
    emit readoutChanged(QString());
}

// The marks are not owned: they must outlive the chart or be taken away with a null pointer, which
// leaves the lane empty.
void TrendChart::setMarks(const TrendMarks* marks) {
    m_marks = marks;
    update();
}

std::optional<std::size_t> TrendChart::markAt(int x) const {
    if (!m_marks || m_marks->marks().empty()) return std::nullopt;
    const auto& marks = m_marks->marks();
    const qint64 t = timeAt(x);
    std::size_t i = m_marks->lowerBound(t);
    if (i == marks.size() || (i > 0 && t - marks[i - 1].timeMs < marks[i].timeMs - t)) --i;
    if (std::abs(xOf(marks[i].timeMs) - x) > kPickPixels) return std::nullopt;
    return i;
}

// Brings a time into view at the present width and marks it with a line that stays through later
// zooms and pans.
void TrendChart::showTime(qint64 timeMs) {
    const qint64 width = std::max(viewTo() - viewFrom(), kMinimumRangeMs);
    m_chosenTime = timeMs;
    // In the middle, but reaching no further than the newest line (or now, while a line is
    // overdue): a view of days to come would show nothing but what has no data yet.
    qint64 from = timeMs - width / 2, to = from + width;
    if (!m_store.empty()) {
        const qint64 now = m_now ? m_now() : QDateTime::currentMSecsSinceEpoch();
        const qint64 latest = liveGap() != TrendBreak::None ? std::max(m_store.lastTimeMs() + 1, now)
                                                            : m_store.lastTimeMs() + 1;
        if (to > latest) {
            // An event after the newest line (the port lost since) a little way in from the edge.
            to = timeMs < latest ? latest : timeMs + width / 20;
            from = to - width;
        }
    }
    fixView(from, to);
    if (!m_store.empty()) {
        // The nearest line is told however far away it is, without the pick distance that lineAt
        // applies.
        int i = m_store.lowerBound(timeMs);
        if (i == m_store.size() || (i > 0 && timeMs - m_store.at(i - 1).timeMs < m_store.at(i).timeMs - timeMs)) --i;
        emit readoutChanged(readoutOf(i));
    }
}

QString TrendChart::markName(TrendMarkKind kind) {
    switch (kind) {
        case TrendMarkKind::HoldoverStarted:
            return QStringLiteral("holdover start");
        case TrendMarkKind::HoldoverEnded:
            return QStringLiteral("holdover end");
        case TrendMarkKind::Command:
            return QStringLiteral("command");
        case TrendMarkKind::PortLost:
            return QStringLiteral("port lost");
        case TrendMarkKind::PortBack:
            return QStringLiteral("port back");
        case TrendMarkKind::ProgramStarted:
            return QStringLiteral("program started");
        case TrendMarkKind::ProgramEnded:
            return QStringLiteral("program ended");
        case TrendMarkKind::ProgramStopped:
            return QStringLiteral("program stopped unended");
    }
    return {};
}

// Draws a symbol about 9 pixels across, centred on c. It takes the palette as an argument and puts
// the painter back as it was, so it can be used outside the chart too.
void TrendChart::drawMark(QPainter& p, QPointF c, TrendMarkKind kind, const QPalette& palette) {
    const ChartPalette look(palette);
    const double r = 4.5;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPen outline(look.text, 1);
    QPainterPath path;
    switch (kind) {
        case TrendMarkKind::HoldoverStarted:  // a filled triangle pointing up, in the holdover's colour
        case TrendMarkKind::HoldoverEnded:    // hollow, pointing down
            if (kind == TrendMarkKind::HoldoverStarted) {
                path.moveTo(c.x(), c.y() - r);
                path.lineTo(c.x() + r, c.y() + r);
                path.lineTo(c.x() - r, c.y() + r);
            } else {
                path.moveTo(c.x() - r, c.y() - r);
                path.lineTo(c.x() + r, c.y() - r);
                path.lineTo(c.x(), c.y() + r);
            }
            path.closeSubpath();
            p.setPen(outline);
            p.setBrush(kind == TrendMarkKind::HoldoverStarted ? QBrush(bandColor(FllBand::Holdover)) : Qt::NoBrush);
            p.drawPath(path);
            break;
        case TrendMarkKind::Command:  // a diamond
            path.moveTo(c.x(), c.y() - r);
            path.lineTo(c.x() + r, c.y());
            path.lineTo(c.x(), c.y() + r);
            path.lineTo(c.x() - r, c.y());
            path.closeSubpath();
            p.setPen(outline);
            p.setBrush(look.line(QColor(40, 90, 220), QColor(130, 170, 255)));
            p.drawPath(path);
            break;
        case TrendMarkKind::PortLost:  // a cross
            p.setPen(QPen(look.line(QColor(200, 0, 0), QColor(255, 110, 110)), 2));
            p.drawLine(QPointF(c.x() - r + 1, c.y() - r + 1), QPointF(c.x() + r - 1, c.y() + r - 1));
            p.drawLine(QPointF(c.x() - r + 1, c.y() + r - 1), QPointF(c.x() + r - 1, c.y() - r + 1));
            break;
        case TrendMarkKind::PortBack:  // a ring
            p.setPen(QPen(look.line(QColor(0, 130, 0), QColor(110, 220, 110)), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, r - 1, r - 1);
            break;
        case TrendMarkKind::ProgramStarted:  // a bar with a flag to the right
        case TrendMarkKind::ProgramEnded:    // to the left
        {
            // Mirrors the flag, so that it points towards the time the program was running.
            const double side = kind == TrendMarkKind::ProgramStarted ? 1 : -1;
            p.setPen(QPen(look.text, 1.5));
            p.drawLine(QPointF(c.x(), c.y() - r - 1), QPointF(c.x(), c.y() + r + 1));
            path.moveTo(c.x(), c.y() - r);
            path.lineTo(c.x() + side * 2 * r * 0.8, c.y() - r / 2);
            path.lineTo(c.x(), c.y());
            path.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(look.text);
            p.drawPath(path);
            break;
        }
        case TrendMarkKind::ProgramStopped:  // the end's bar broken off, a cross beside it: no word
        {
            const QColor red = look.line(QColor(200, 0, 0), QColor(255, 110, 110));
            p.setPen(QPen(look.text, 1.5));
            p.drawLine(QPointF(c.x(), c.y() - r - 1), QPointF(c.x(), c.y() - 1));
            p.drawLine(QPointF(c.x(), c.y() + 2), QPointF(c.x(), c.y() + r + 1));
            p.setPen(QPen(red, 2));
            const QPointF x(c.x() - r, c.y() - r / 2);
            p.drawLine(x + QPointF(-2.5, -2.5), x + QPointF(2.5, 2.5));
            p.drawLine(x + QPointF(-2.5, 2.5), x + QPointF(2.5, -2.5));
            break;
        }
    }
    p.restore();
}

void TrendChart::drawMarks(QPainter& p) const {
    const ChartPalette look(palette());
    const QRect lane = markLane();
    p.setPen(look.grid);
    p.drawLine(lane.left(), lane.center().y(), lane.right(), lane.center().y());
    p.setPen(look.muted);
    p.drawText(QRect(0, lane.top() - 2, kLeft - 5, lane.height() + 4), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Events"));
    // The lane and its title are drawn even without marks, so the layout stays the same.
    if (!m_marks) return;
    const auto& marks = m_marks->marks();
    const qint64 from = viewFrom(), to = viewTo();
    p.save();
    // Widened by 6 pixels on each side, so that a symbol standing on the first or last column is
    // not cut in half.
    p.setClipRect(lane.adjusted(-6, 0, 6, 0));
    // Relies on the marks being in time order: it starts at the first one in view and stops at the
    // first one at or past the exclusive end.
    for (std::size_t i = m_marks->lowerBound(from); i < marks.size() && marks[i].timeMs < to; ++i)
        drawMark(p, QPointF(xOf(marks[i].timeMs) + 0.5, lane.center().y() + 0.5), marks[i].kind, palette());
    p.restore();
}

// grab() paints the widget as it is on screen, cursor included, while saveSvg draws the chart
// without it.
void TrendChart::savePng(const QString& path) {
    const QImage image = grab().toImage();
    // Made in memory, so that only the file's own write can fail, with the system's reason.
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    if (!image.save(&png, "PNG"))
        throw Error(QStringLiteral("Cannot write %1: the image could not be encoded").arg(path));
    writeFileWhole(path, png.data());
}

void TrendChart::saveSvg(const QString& path) {
    QBuffer drawing;
    drawing.open(QIODevice::WriteOnly);
    {
        // The block ends the painter and then the generator, in that order, so that the SVG is
        // complete before its bytes are taken.
        QSvgGenerator svg;
        svg.setOutputDevice(&drawing);
        svg.setSize(size());
        svg.setViewBox(QRect(QPoint(0, 0), size()));
        svg.setTitle(QStringLiteral("Orvanel trends, %1 to %2 (UTC)").arg(isoUtc(viewFrom()), isoUtc(viewTo())));
        QPainter painter(&svg);
        drawChart(painter);
    }
    writeFileWhole(path, drawing.data());
}

// Takes the lines from fromMs up to but not including toMs, one row each, with no averaging
// however dense the chart is.
QByteArray TrendChart::csvOf(const TrendStore& store, qint64 fromMs, qint64 toMs) {
    QByteArray text = "time_utc,offset_ppb,dac,holdover_counter,fll_state\r\n";
    const int begin = store.lowerBound(fromMs), end = store.lowerBound(toMs);
    // A rough length for a row, which spares the array from growing again and again; a longer row
    // still fits.
    text.reserve(text.size() + qsizetype(end - begin) * 56);
    for (int i = begin; i < end; ++i) {
        const TrendSample& line = store.at(i);
        text += formatUtcMs(line.timeMs) + ',';
        // In holdover there is no measured offset, so the field is left empty, but its comma is
        // still written and the columns keep their places.
        if (line.band != FllBand::Holdover) text += QByteArray::number(line.offsetPpb(), 'f', 2);
        text += ',' + QByteArray::number(line.dac) + ',' + QByteArray::number(line.holdover) + ',' +
                fllBandName(line.band) + "\r\n";
    }
    return text;
}

void TrendChart::saveCsv(const QString& path) const {
    writeFileWhole(path, csvOf(m_store, viewFrom(), viewTo()));
}

}  // namespace orvanel
