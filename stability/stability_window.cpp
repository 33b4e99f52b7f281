/*
 * Reads frequency or phase records, computes their stability statistics on a background task and
 * shows them as a log-log chart, a table, a plot of the record and a sliding-window picture. The
 * controls are copied into a request on the user-interface thread; the task works on its own
 * copies and hands a vector of AnalysedFile to finished(), which puts it into m_files. Drawing
 * reads m_files and the index m_current, negative when there is no file, so a change to either has
 * to be followed by showFiles() and showResults(). The settings stored with each file are compared
 * with the controls to tell whether results are stale. Exports are built in memory from what is
 * shown and then written in one go.
 */
#include "stability/stability_window.h"

#include <QAbstractTableModel>
#include <QBuffer>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <functional>

#include "analysis/statistics_table.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/handler.h"
#include "platform/whole_file.h"

namespace orvanel {

using namespace analysis;

namespace {

// The record is drawn from at most this many runs of values (two points each).
constexpr std::size_t kTraceBuckets = 2000;
// A curve at every averaging factor has more points than a chart has pixels: its line keeps points
// this many to a decade of tau, its markers and error bars fewer.
constexpr double kLinePointsPerDecade = 400;
// At 12 to the decade, markers stand at least 1/12 of a decade apart, a factor of about 1.21 in
// tau. Octave factors are 0.30 of a decade apart, so those curves keep each marker; the thinning
// shows on curves with dense factors.
constexpr double kMarkersPerDecade = 12;
// In pixels. The legend icons, the check box icons and the chart's scatter series share this size,
// and markerImage draws at a multiple of it.
constexpr int kMarkerSize = 9;
constexpr double kPi = 3.14159265358979323846;

// With several files each has its own colour and line style; the statistic keeps its marker.
const std::uint32_t kFileColours[] = {0x0072B2, 0xD55E00, 0x009E73, 0xCC79A7, 0xE69F00, 0x56B4E9};
// Indexed by the file's number modulo 4, the colours modulo 6, so a pair of colour and line comes
// back after 12 files: file 6 has the colour of file 0 but a dotted line instead of a solid one.
const Qt::PenStyle kFileLines[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine};

// The colour tables hold red, green and blue without alpha; the mask makes the value opaque, so
// 0x0072B2 becomes 0xFF0072B2.
QColor rgb(std::uint32_t value) {
    return QColor::fromRgb(static_cast<QRgb>(value | 0xFF000000u));
}

// The marker of a statistic as an image, drawn at three times its size for sharp high-DPI screens.
QImage markerImage(MarkerShape shape, const QColor& colour, bool filled, int size) {
    constexpr int kScale = 3;
    QImage image(size * kScale, size * kScale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The radius leaves a whole pen width free at the edge, so that the outline is not cut off. At
    // size 9 the image is 27 pixels wide, the pen 4.8 and the radius 13.5 - 4.8 = 8.7.
    const double s = size * kScale, w = 1.6 * kScale, r = s / 2 - w;
    // The shapes below are drawn around the origin, which this puts in the middle of the image.
    p.translate(s / 2, s / 2);
    p.setPen(QPen(colour, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(filled ? QBrush(colour) : QBrush(Qt::NoBrush));
    // Corners go round from the top, since the point for angle 0 is (0, -radius) and y grows
    // downwards; a turn of pi puts the first corner at the bottom. With an inner share above 0
    // there are twice as many points and the odd ones lie on the smaller radius: the star's 5
    // corners give 10 points, alternating between 8.7 and 0.45 * 8.7 = 3.9 at size 9.
    auto polygon = [&](int corners, double turn, double inner) {
        QPolygonF points;
        const int n = inner > 0 ? 2 * corners : corners;
        for (int i = 0; i < n; ++i) {
            const double radius = inner > 0 && i % 2 ? r * inner : r;
            const double angle = turn + 2 * kPi * i / n;
            points << QPointF(radius * std::sin(angle), -radius * std::cos(angle));
        }
        p.drawPolygon(points);
    };
    switch (shape) {
        case MarkerShape::Circle:
            p.drawEllipse(QPointF(0, 0), r * 0.9, r * 0.9);
            break;
        case MarkerShape::Square:
            p.drawRect(QRectF(-r * 0.8, -r * 0.8, 1.6 * r, 1.6 * r));
            break;
        case MarkerShape::Diamond:
            polygon(4, 0, 0);
            break;
        case MarkerShape::Triangle:
            // A triangle round the origin reaches from -r to +r/2, so it looks too high. Moved by
            // 0.15 r it reaches from -0.85 r to 0.65 r; the inverted one is moved the other way.
            p.translate(0, r * 0.15);
            polygon(3, 0, 0);
            break;
        case MarkerShape::TriangleDown:
            p.translate(0, -r * 0.15);
            polygon(3, kPi, 0);
            break;
        case MarkerShape::Star:
            polygon(5, 0, 0.45);
            break;
        case MarkerShape::Pentagon:
            polygon(5, 0, 0);
            break;
        case MarkerShape::Cross:
            p.drawLine(QPointF(-r, -r), QPointF(r, r));
            p.drawLine(QPointF(-r, r), QPointF(r, -r));
            break;
        case MarkerShape::Plus:
            p.drawLine(QPointF(-r, 0), QPointF(r, 0));
            p.drawLine(QPointF(0, -r), QPointF(0, r));
            break;
    }
    return image;
}

QImage markerImage(const StatisticRow& row, const QColor& colour) {
    return markerImage(row.marker, colour, row.filled, kMarkerSize);
}

// The colours of a chart by the window's palette, so that it reads on a light and a dark desktop.
struct ChartColours {
    // chartColours fills these by position, so their order is part of its return statement.
    QColor background, text, grid, minorGrid;
};
ChartColours chartColours(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base), text = palette.color(QPalette::Text);
    // A colour on the straight line from the background (share 0) to the text (share 1). On a
    // white base with black text a share of 0.4 gives a grey of 0.6 and a share of 0.13 one of
    // 0.87; on a dark palette the same shares give dim lines on a dark ground.
    auto mix = [&](double share) {
        return QColor::fromRgbF(static_cast<float>(base.redF() + (text.redF() - base.redF()) * share),
                                static_cast<float>(base.greenF() + (text.greenF() - base.greenF()) * share),
                                static_cast<float>(base.blueF() + (text.blueF() - base.blueF()) * share));
    };
    return {base, text, mix(0.4), mix(0.13)};
}

// Goes through the axes the chart has at the time, so it has to be called after the axes are
// added; one added later keeps its default colours.
void styleChart(QChart* chart, const ChartColours& colours) {
    chart->setBackgroundBrush(colours.background);
    chart->setTitleBrush(colours.text);
    chart->legend()->setLabelColor(colours.text);
    for (QAbstractAxis* axis : chart->axes()) {
        axis->setLabelsColor(colours.text);
        axis->setTitleBrush(colours.text);
        axis->setLinePenColor(colours.grid);
        axis->setGridLineColor(colours.grid);
        axis->setMinorGridLineColor(colours.minorGrid);
    }
}

// The axis has no owner until the caller adds it to a chart, which then takes it over. Eight minor
// ticks between two powers of ten mark 2 to 9 times the lower one.
QLogValueAxis* decadeAxis(const QString& title) {
    auto* axis = new QLogValueAxis;
    axis->setBase(10);
    // One notation on every decade: "1e+05", never "100000" beside "1e+06".
    axis->setLabelFormat(QStringLiteral("%.0e"));
    axis->setTitleText(title);
    axis->setMinorTickCount(8);
    return axis;
}

// Whole decades around low..high, so that the major grid lines mark them.
void setDecades(QLogValueAxis* axis, double low, double high) {
    // Written as negated comparisons so that NaN is turned away too. An axis given no usable range
    // keeps the one it has, as the logarithm of zero or less has no place on it.
    if (!(low > 0) || !(high >= low)) return;
    // For 3e-12 to 2e-10 the exponents are -12 and -9, so the axis runs from 1e-12 to 1e-9. The
    // factor 1.0001 lifts a highest value that is itself a power of ten into the next decade: with
    // 1e-9 the top becomes 1e-8 and the point does not sit on the edge. There is at least one
    // decade even when low and high are equal.
    const double from = std::floor(std::log10(low)),
                 to = std::max(from + 1, std::ceil(std::log10(high * 1.0001)));
    axis->setRange(std::pow(10.0, from), std::pow(10.0, to));
}

// The same with room at the top of the axis for the strip of noise types across the plot area,
// `room` of its height: the highest point never hides behind it.
void setDecadesBelowStrip(QLogValueAxis* axis, double low, double high, double room) {
    setDecades(axis, low, high);
    if (!(high > 0)) return;
    const double top = std::log10(axis->max()), bottom = std::log10(axis->min());
    // Distances are in decades. On an axis from 1e-12 to 1e-9 with a room of 0.1 the strip covers
    // 0.3 of a decade; a highest value of 8e-10 is 0.097 below the top, so a decade is added,
    // while 2e-10 is 0.7 below and the axis stays.
    if (top - std::log10(high) < room * (top - bottom)) axis->setRange(axis->min(), axis->max() * 10);
}

// A point's confidence bounds; the point itself where it has none (a statistic without bounds).
double lowBound(const StabilityPoint& p) {
    // A bound that is NaN, zero, negative or above the point fails one of the comparisons and the
    // point's own value is returned, so the result can go on a logarithmic axis whenever sigma
    // can.
    return p.sigmaMin > 0 && p.sigmaMin < p.sigma ? p.sigmaMin : p.sigma;
}
double highBound(const StabilityPoint& p) {
    // The order of the arguments matters: std::max returns its first when the comparison is false,
    // as it is with NaN, so a missing upper bound gives sigma. Swapped, it would give NaN and
    // spoil the range of the axis.
    return std::max(p.sigma, p.sigmaMax);
}

// The indices of points sorted by tau that lie at least 1/perDecade of a decade apart; the first and
// the last always.
std::vector<std::size_t> spreadOut(const std::vector<const StabilityPoint*>& points, double perDecade) {
    std::vector<std::size_t> kept;
    // Minus infinity makes the first point lie far enough from the one before it, whatever its
    // tau.
    double last = -INFINITY;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double at = std::log10(points[i]->tau);
        if (at - last >= 1 / perDecade || i + 1 == points.size()) {
            // The last point takes the place of the one kept before it when the two are too close,
            // so that a curve ends at its true end without two crowded markers. At 12 to the
            // decade, taus 10, 13 and 14 keep 10 and 13 first (0.114 apart); 14 is 0.032 from 13
            // and replaces it, which leaves 10 and 14.
            if (!kept.empty() && i + 1 == points.size() && at - last < 1 / perDecade)
                kept.back() = i;
            else
                kept.push_back(i);
            last = at;
        }
    }
    return kept;
}

// Over the chart's plot area at the places its axes give: the 68.3 % bounds of the points as bars
// with caps, the labels of the reference slopes, and a strip along the top with the noise type
// identified at each tau.
class ChartOverlay : public QGraphicsItem {
public:
    // A vertical error bar in chart values. The series is there to tell mapToPosition which pair
    // of axes to use, since a bar may belong to the left axis or to the one in seconds on the
    // right.
    struct Bar {
        QAbstractSeries* series;
        double tau, low, high;
        QColor colour;
    };
    // The two ends are where the line meets the limits of the tau axis; the label's place is
    // worked out when painting, from the part that is visible.
    struct Slope {
        QAbstractSeries* series;
        QPointF from, to;  // tau, sigma
        QString label;
    };
    struct NoiseStrip {
        QAbstractSeries* series = nullptr;
        std::vector<std::pair<double, int>> tauAlpha;  // ascending tau
        QString title;                                 // the statistic it was identified on
    };
    // A child item of the chart, which therefore owns it. It stays when the series are removed,
    // and its z value puts it above the curves.
    explicit ChartOverlay(QChart* chart) : QGraphicsItem(chart), m_chart(chart) { setZValue(10); }
    // Takes over everything one drawing of the chart needs. The series pointers in the arguments
    // refer to series that the next drawing deletes, so drawChart has to call this each time after
    // it has built the new series and before control returns to the event loop that paints.
    void set(std::vector<Bar> bars, std::vector<Slope> slopes, NoiseStrip noise, QColor text) {
        prepareGeometryChange();
        m_bars = std::move(bars);
        m_slopes = std::move(slopes);
        m_noise = std::move(noise);
        m_text = text;
        update();
    }
    QRectF boundingRect() const override { return m_chart->plotArea().adjusted(-4, -4, 4, 4); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        const QRectF area = m_chart->plotArea();
        painter->save();
        // Bars and labels that run past the axes are cut at the plot area, where they would
        // otherwise cross the axis labels.
        painter->setClipRect(area);
        for (const Bar& b : m_bars) {
            // The places are worked out at each painting from the axes as they are, so a resized
            // window needs a repaint and no new data.
            const QPointF top = m_chart->mapToPosition(QPointF(b.tau, b.high), b.series);
            const QPointF bottom = m_chart->mapToPosition(QPointF(b.tau, b.low), b.series);
            painter->setPen(QPen(b.colour, 1.2));
            painter->drawLine(top, bottom);
            painter->drawLine(top - QPointF(3, 0), top + QPointF(3, 0));
            painter->drawLine(bottom - QPointF(3, 0), bottom + QPointF(3, 0));
        }
        QFont small = painter->font();
        small.setPixelSize(11);
        painter->setFont(small);
        painter->setPen(m_text);
        const QFontMetricsF metrics(small);
        for (const Slope& s : m_slopes) {
            QPointF a = m_chart->mapToPosition(s.from, s.series), b = m_chart->mapToPosition(s.to, s.series);
            // The top of the rectangle is lowered by a little more than the strip of noise types,
            // so a label is not placed at a line end hidden under it. A line wholly outside gets
            // no label.
            if (!clip(area.adjusted(0, metrics.height() + 6, 0, 0), a, b)) continue;
            // The label goes to the right-hand end of the visible part, whichever way the line was
            // given, and is pulled left when its text would run out of the plot area.
            const QPointF end = a.x() > b.x() ? a : b;
            const double width = metrics.horizontalAdvance(s.label);
            painter->drawText(
                QPointF(std::min(end.x() + 2, area.right() - width - 2),
                        std::clamp(end.y() - 3, area.top() + 2 * metrics.height(), area.bottom() - 3)),
                s.label);
        }
        paintNoise(painter, area, metrics);
        painter->restore();
    }

private:
    // The part of the segment a-b inside the rectangle; false when none.
    static bool clip(const QRectF& r, QPointF& a, QPointF& b) {
        // Liang-Barsky clipping: the part inside is kept as a range t0 to t1 of the way from a to
        // b, and each of the four sides narrows it. For x from -50 to 150 and sides at 0 and 100,
        // the left side gives -50 / -200 = 0.25 and the right one 150 / 200 = 0.75, so the middle
        // half is kept.
        double t0 = 0, t1 = 1;
        const QPointF d = b - a;
        const double p[] = {-d.x(), d.x(), -d.y(), d.y()};
        const double q[] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
        for (int i = 0; i < 4; ++i) {
            // The segment runs parallel to this side: it is either wholly beyond it, or the side
            // sets no limit, and there is nothing to divide by.
            if (p[i] == 0) {
                if (q[i] < 0) return false;
                continue;
            }
            const double t = q[i] / p[i];
            // A negative p means that the segment enters across this side, which can only raise
            // the start; a positive one means that it leaves, which can only lower the end.
            if (p[i] < 0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
        }
        if (t0 > t1) return false;
        // Both new ends are measured from the old start, which the next line overwrites, so a copy
        // is kept.
        const QPointF start = a;
        a = start + t0 * d;
        b = start + t1 * d;
        return true;
    }

    void paintNoise(QPainter* painter, const QRectF& area, const QFontMetricsF& metrics) {
        if (!m_noise.series || m_noise.tauAlpha.empty()) return;
        const double height = metrics.height() + 4;
        const auto x = [&](double tau) {
            // Just the x of the result is used. The value 1 is there because a logarithmic axis
            // has no place for zero.
            return m_chart->mapToPosition(QPointF(tau, 1), m_noise.series).x();
        };
        const auto& t = m_noise.tauAlpha;
        QColor shade = m_text;
        shade.setAlpha(22);
        painter->fillRect(QRectF(area.left(), area.top(), area.width(), height), shade);
        const QString caption = QStringLiteral("noise (%1):").arg(m_noise.title);
        double left = area.left() + 4;
        painter->drawText(QPointF(left, area.top() + metrics.ascent() + 2), caption);
        left += metrics.horizontalAdvance(caption) + 6;
        // Runs of one noise type, each from the middle (in log tau) between its first point and the
        // one before to the same after its last.
        for (std::size_t i = 0; i < t.size();) {
            // Finds the last point j of the run that begins at i; the loop goes on at j + 1, so
            // each point belongs to one run. With taus 1, 2 and 4 and alphas 2, 2 and 0 the runs
            // are points 0 to 1 and point 2.
            std::size_t j = i;
            while (j + 1 < t.size() && t[j + 1].second == t[i].second) ++j;
            // The square root of the product is the middle on a logarithmic axis: between taus 2
            // and 4 the border is at 2.83. The first run begins at its own point and the last ends
            // at its own, so the strip claims nothing beyond the data.
            const double from = i == 0 ? x(t[0].first) : x(std::sqrt(t[i - 1].first * t[i].first));
            const double to = j + 1 == t.size() ? x(t[j].first) : x(std::sqrt(t[j].first * t[j + 1].first));
            // No divider at the start of the first run, nor through the caption at the left.
            if (i > 0 && from > left)
                painter->drawLine(QPointF(from, area.top()), QPointF(from, area.top() + height));
            // A run that begins under the caption has just the part to the right of it for its
            // label, and the room is negative when the caption covers the run whole.
            const double start = std::max(from, left), room = to - start;
            // The name is tried first, then the bare number, which is shorter; when neither fits
            // with 2 pixels to spare on each side the run stays without a label.
            for (const QString& label : {noiseName(t[i].second), QString::number(t[i].second)}) {
                const double width = metrics.horizontalAdvance(label);
                if (width + 4 <= room) {
                    painter->drawText(QPointF(start + (room - width) / 2, area.top() + metrics.ascent() + 2),
                                      label);
                    break;
                }
            }
            i = j + 1;
        }
    }

    QChart* m_chart;
    std::vector<Bar> m_bars;
    std::vector<Slope> m_slopes;
    NoiseStrip m_noise;
    QColor m_text;
};

// The overlay is found among the chart's child items by its type, as the window keeps no pointer
// to it. The result is null for a chart that was given none.
ChartOverlay* overlayOf(QChart* chart) {
    for (QGraphicsItem* item : chart->childItems())
        if (auto* overlay = dynamic_cast<ChartOverlay*>(item)) return overlay;
    return nullptr;
}

// The series go first, as they are attached to the axes. removeAllSeries deletes them, whereas
// removeAxis hands the axis back to the caller, so without the delete each drawing would leak its
// axes.
void removeSeriesAndAxes(QChart* chart) {
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
}

// A series has legend markers once it is in the chart, so this has to come after addSeries; before
// it, the loop finds nothing to hide.
void hideFromLegend(QChart* chart, QAbstractSeries* series) {
    for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(false);
}

// Writes the whole file or nothing: an old file stays as it was until the new one is complete.
// Unbuffered, so that a full disk fails the write itself with the system's reason; buffered, a
// short write would be found only by a commit that then says "Unknown error", or not at all.
// The path with the suffix its format has, added when it lacks it.
QString withSuffix(const QString& path, const QString& suffix) {
    // The suffix is what follows the last dot, compared without regard to case: "run.PNG" stays as
    // it is, while "run.v2" becomes "run.v2.png".
    return QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) == 0
               ? path
               : path + QLatin1Char('.') + suffix;
}

// Up to `digits` significant digits with trailing zeros dropped, so a tau of 16 reads "16".
QString formatNumber(double v, int digits) {
    return QString::number(v, 'g', digits);
}

// The input options the window's controls give.
InputOptions inputOptions(int kind, const QString& nominalText, const QString& tau0Text) {
    // The kind is the index in ComboBox_Input: 0 automatic, 1 log, 2 fractional frequency, 3
    // frequency in Hz, 4 phase. A new entry in that box has to go into this switch at the same
    // index. Index 0 leaves the options at their defaults.
    InputOptions options;
    switch (kind) {
        case 1:
            options.kind = InputKind::Log;
            break;
        case 2:
            options.kind = InputKind::Frequency;
            break;
        case 3: {
            options.kind = InputKind::Frequency;
            bool ok = false;
            // Numbers are read in the C locale, with a point for the decimals, whatever the
            // desktop's language. The test is negated so that NaN is refused like zero and
            // negative numbers.
            const double nominal = QLocale::c().toDouble(nominalText.trimmed(), &ok);
            if (!ok || !(nominal > 0))
                throw Error(QStringLiteral("The nominal frequency must be a positive number of Hz"));
            options.nominal = nominal;
            break;
        }
        case 4:
            options.kind = InputKind::Phase;
            break;
        default:
            break;
    }
    // An empty field leaves tau0 unset in the options. Anything else must be a positive number, or
    // the analysis does not start.
    if (!tau0Text.trimmed().isEmpty()) {
        bool ok = false;
        const double tau0 = QLocale::c().toDouble(tau0Text.trimmed(), &ok);
        if (!ok || !(tau0 > 0)) throw Error(QStringLiteral("tau0 must be a positive number of seconds"));
        options.tau0 = tau0;
    }
    return options;
}

// What the window asks of an analysis, taken from its controls on the user-interface thread.
struct AnalysisRequest {
    // The task's thread must not touch widgets, so everything it needs is copied in here before it
    // starts.
    InputOptions options;
    TauSpacing spacing = TauSpacing::Octave;
    bool removeDrift = false;
    std::vector<Statistic> statistics;  // in the table's order
    // Not used for computing: it is stored with each file so that resultsStale() can compare it
    // with the controls later.
    AnalysisSettings settings;
};

// The statistics of a file's data, as orvanel-stability computes them with the same options, on
// the task's thread; its progress from `from` to `to` of the file's share.
void computePoints(AnalysedFile& file, std::vector<Statistic> statistics, TaskControl& control,
                   const std::function<std::int64_t(double)>& share, double from, double to) {
    // Works on `file` in place and is used in two ways: analyseFile calls it for data just read,
    // completeStatistics for a copy of results already shown. It therefore has to replace every
    // field that depends on the choice of statistics. Progress counts to 1000, the range of the
    // progress bar.
    control.report(QStringLiteral("Computing %1").arg(QFileInfo(file.path).fileName()), share(from), 1000);
    const StabilityAnalysis analysis(file.data.y, file.data.tau0, file.data.form(), file.data.marks);
    const ProgressHook computing{
        [&](std::int64_t done, std::int64_t total) {
            // The total is taken as at least 1, so a total of zero gives the start of the range
            // instead of a division by zero.
            control.report(
                share(from + (to - from) * double(done) / double(std::max<std::int64_t>(total, 1))), 1000);
        },
        control.cancelFlag()};
    // Uses the spacing stored with the file and not the control, so statistics added later get the
    // factors that the file was analysed with.
    const std::vector<std::int64_t> factors = averagingFactors(file.spacing, statistics, analysis.size());
    file.points = analysis.compute(statistics, factors, computing);
    // A cancelled computation may come back with part of its points. This throws before they can
    // be taken for a result, and the whole list of files is dropped with it.
    control.stopIfCancelled();
    // A file completed later still has the reasons from its earlier run, which would otherwise be
    // listed twice or stay after the statistic had gained rows.
    file.noRows.clear();
    for (Statistic s : statistics)
        if (std::none_of(file.points.begin(), file.points.end(),
                         [s](const StabilityPoint& p) { return p.statistic == s; }))
            file.noRows.emplace_back(s, analysis.whyNoRows(s, factors));
    file.gaps = describeGaps(analysis, file.data);
    // Records what was asked for, including statistics that gave no rows. tickedButNotComputed()
    // looks here and not at the points; if it looked at the points, a statistic without rows would
    // be computed again at the end of each run.
    file.statistics = std::move(statistics);
}

// Reports an error of one file's analysis with its name; a cancel stays a cancel.
template <class Work>
void forFile(const QString& path, TaskControl& control, Work work) {
    try {
        work();
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        // Work that was asked to stop may end in some other exception. Once a cancel has been
        // requested it counts as a cancel, so the user is not shown an error for stopping.
        if (control.cancelRequested()) throw TaskCancelled();
        throw Error(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(),
                                                 taskErrorMessage(std::current_exception())));
    }
}

// The share of the progress of file `index` of `count` that `within` (0 to 1) of its work is.
std::function<std::int64_t(double)> shareOf(std::size_t index, std::size_t count) {
    // The numbers are captured by value, since the returned function is used after this call has
    // ended. File 1 of 4 with 0.4 of its work done gives 1000 * 1.4 / 4 = 350.
    return [index, count](double within) {
        return static_cast<std::int64_t>(1000.0 * (static_cast<double>(index) + within) /
                                         static_cast<double>(count));
    };
}

// One file read and analysed, on the task's thread. Its share of the progress: reading the first
// four tenths, computing the next five, the dynamic ADEV most of the last (the bar is full only
// once the results are in place).
AnalysedFile analyseFile(const QString& path, const AnalysisRequest& request, TaskControl& control,
                         std::size_t index, std::size_t count) {
    const QString name = QFileInfo(path).fileName();
    // All the progress of this file goes through this function, so with several files the bar
    // moves on from one to the next and does not start again.
    const auto share = shareOf(index, count);
    AnalysedFile file;
    file.path = path;
    file.spacing = request.spacing;
    file.settings = request.settings;
    forFile(path, control, [&] {
        control.report(QStringLiteral("Reading %1").arg(name), share(0), 1000);
        const ProgressHook reading{[&](std::int64_t done, std::int64_t total) {
                                       // The fraction is taken as zero while the reader gives no
                                       // total.
                                       control.report(
                                           share(total > 0 ? 0.4 * double(done) / double(total) : 0), 1000);
                                   },
                                   control.cancelFlag()};
        file.data = readFrequencyData(path, request.options, reading);
        control.stopIfCancelled();
        // Drift comes off before anything is computed: the statistics, the sliding deviation and
        // both traces below are made from file.data.y after this step. A fit to fewer than two
        // values is not recorded, so the status line then names no drift.
        if (request.removeDrift) {
            const Drift drift = analysis::removeDrift(file.data.y, file.data.tau0);
            if (drift.values >= 2) file.drift = drift;
        }
        computePoints(file, request.statistics, control, share, 0.4, 0.9);
        control.report(QStringLiteral("Sliding along %1").arg(name), share(0.9), 1000);
        const ProgressHook sliding{[&](std::int64_t done, std::int64_t total) {
                                       control.report(share(0.9 + 0.09 * double(done) / double(total)), 1000);
                                   },
                                   control.cancelFlag()};
        file.dynamic = dynamicAllanDeviation(file.data.y, file.data.tau0, 60, sliding);
        // On a cancel the sliding deviation returns the windows it has done so far, so this check
        // is what keeps a partial picture from being shown as a complete one.
        control.stopIfCancelled();
        // The traces are made here, on the task's thread, so that switching between frequency and
        // phase in the window is just a matter of drawing.
        file.frequencyTrace = traceOfRecord(file.data.y, file.data.tau0, kTraceBuckets);
        file.phaseTrace =
            traceOfRecord(phaseFromFrequency(file.data.y, file.data.tau0), file.data.tau0, kTraceBuckets);
    });
    return file;
}

}  // namespace

// The table's rows: the points of the current file's ticked statistics.
class StabilityTableModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Replaces the rows as a whole between the two reset calls, which tell the view to forget its
    // old indexes. The model keeps its own copies, so the rows stay valid when m_files is
    // replaced.
    void setPoints(std::vector<StabilityPoint> points) {
        beginResetModel();
        m_points = std::move(points);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat table: an index that is valid is a cell, and cells have no children.
        return parent.isValid() ? 0 : static_cast<int>(m_points.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const char* const kTitles[kColumns] = {"Statistic", "AF",    "Tau s",     "n",
                                                      "Alpha",     "Noise", "Sigma min", "Sigma",
                                                      "Sigma max", "EDF",   "Filled",    "Dead time"};
        // The two last columns, 10 and 11, are the ones whose titles get a tooltip. The titles,
        // the column count, the alignment and the switch in data() share these numbers, so a new
        // column means a change in each.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
            return QString::fromLatin1(kTitles[section]);
        if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section >= 10)
            return section == 10 ? QStringLiteral(
                                       "The share of the values its terms span that were filled in "
                                       "(short gaps, the mean of their neighbours).")
                                 : QStringLiteral(
                                       "The noise at tau0 is phase noise and most of the row's terms "
                                       "reach past the record's unbroken runs: the gaps make it too "
                                       "high.");
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const StabilityPoint& p = m_points[static_cast<std::size_t>(index.row())];
        const int column = index.column();
        if (role == Qt::TextAlignmentRole)
            return column == 0 || column == 5 || column == 11 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                                              : QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::ForegroundRole && column == 0) return QBrush(rgb(statisticRow(p.statistic).colour));
        if (role != Qt::DisplayRole) return {};
        // A bound or degrees of freedom that cannot be had is a dash, never "nan" or a zero.
        const auto bound = [](double v) {
            return std::isnan(v) ? QStringLiteral("-") : QString::number(v, 'e', 3);
        };
        switch (column) {
            case 0:
                return statisticTitle(p.statistic);
            case 1:
                return QString::number(p.af);
            case 2:
                return formatNumber(p.tau, 6);
            case 3:
                return QString::number(p.n);
            case 4:
                return QString::number(p.alpha);
            case 5:
                return noiseName(p.alpha);
            case 6:
                return bound(p.sigmaMin);
            case 7:
                return QString::number(p.sigma, 'e', 3);
            case 8:
                return bound(p.sigmaMax);
            case 9:
                // The comparison is false for zero and for NaN alike, so both show as a dash.
                return p.edf > 0 ? formatNumber(p.edf, 4) : QStringLiteral("-");
            case 10:
                return QStringLiteral("%1 %").arg(100 * p.filledShare, 0, 'f', 1);
            default:
                return p.deadTimeLimited ? QStringLiteral("limited") : QString();
        }
    }
    const std::vector<StabilityPoint>& points() const { return m_points; }

private:
    // Has to match the number of titles in headerData() and the cases of data(), whose default
    // branch serves column 11.
    static constexpr int kColumns = 12;
    std::vector<StabilityPoint> m_points;
};

// Builds the widgets first and makes the connections that need other widgets near the end, because
// their handlers draw into the charts and read the other controls. The closing calls put the
// window into its state without files.
TForm_Stability::TForm_Stability(QWidget* parent) : TForm(parent), m_task(this) {
    // Before the first thread of an analysis allocates: under an address-space limit the heap's
    // arenas for its threads would leave the window too little.
    holdHeapArenas();
    setObjectName(QStringLiteral("Form_Stability"));
    setWindowTitle(QStringLiteral("Frequency Stability"));
    // With a parent the widget would be laid into it; the flag makes it a window of its own that
    // the parent still owns.
    if (parent) setWindowFlags(Qt::Window);
    setFont(uiFont(12));
    resize(1180, 660);

    Button_Open = new QPushButton(QStringLiteral("&Open..."), this);
    Button_Open->setObjectName(QStringLiteral("Button_Open"));
    Button_Open->setToolTip(QStringLiteral("Chooses a log file or a data file with one number a line."));
    Button_Add = new QPushButton(QStringLiteral("&Add File..."), this);
    Button_Add->setObjectName(QStringLiteral("Button_Add"));
    Button_Add->setToolTip(
        QStringLiteral("Overlays the stability of another file (another run, another device)."));
    ComboBox_File = new QComboBox(this);
    ComboBox_File->setObjectName(QStringLiteral("ComboBox_File"));
    ComboBox_File->setToolTip(QStringLiteral("The file the table, the record and the exports show."));
    ComboBox_File->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    Button_Remove = new QPushButton(QStringLiteral("Re&move File"), this);
    Button_Remove->setObjectName(QStringLiteral("Button_Remove"));
    Label_File = new QLabel(QStringLiteral("No file"), this);
    Label_File->setObjectName(QStringLiteral("Label_File"));
    Label_File->setMinimumWidth(120);
    ComboBox_Input = new QComboBox(this);
    ComboBox_Input->setObjectName(QStringLiteral("ComboBox_Input"));
    // The order is that of the switch in inputOptions(), which gets the index of the chosen entry.
    ComboBox_Input->addItems({QStringLiteral("Automatic"), QStringLiteral("Log"),
                              QStringLiteral("Fractional frequency"), QStringLiteral("Frequency in Hz"),
                              QStringLiteral("Phase in s")});
    Edit_Nominal = new QLineEdit(this);
    Edit_Nominal->setObjectName(QStringLiteral("Edit_Nominal"));
    Edit_Nominal->setPlaceholderText(QStringLiteral("nominal Hz"));
    Edit_Nominal->setText(QStringLiteral("10000000"));
    Edit_Nominal->setMaximumWidth(100);
    Edit_Nominal->setEnabled(false);  // for frequency in Hz only
    // Index 3 is "Frequency in Hz", the one kind for which inputOptions() reads this field.
    connect(ComboBox_Input, &QComboBox::currentIndexChanged, Edit_Nominal,
            [this](int index) { Edit_Nominal->setEnabled(index == 3); });
    Edit_Tau0 = new QLineEdit(this);
    Edit_Tau0->setObjectName(QStringLiteral("Edit_Tau0"));
    Edit_Tau0->setPlaceholderText(QStringLiteral("tau0 s (16 / 1)"));
    Edit_Tau0->setMaximumWidth(110);
    ComboBox_Taus = new QComboBox(this);
    ComboBox_Taus->setObjectName(QStringLiteral("ComboBox_Taus"));
    // The index is cast to TauSpacing in startAnalysis(), so the entries have to stand in the
    // order of that enumeration.
    ComboBox_Taus->addItems({QStringLiteral("Octave"), QStringLiteral("Decade"), QStringLiteral("All")});
    CheckBox_Drift = new QCheckBox(QStringLiteral("Remove d&rift"), this);
    CheckBox_Drift->setObjectName(QStringLiteral("CheckBox_Drift"));
    CheckBox_Drift->setToolTip(QStringLiteral(
        "Fits a straight line to the frequency (the oscillator's ageing) and analyses what is left."));
    Button_Compute = new QPushButton(QStringLiteral("&Compute"), this);
    Button_Compute->setObjectName(QStringLiteral("Button_Compute"));
    Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Button_Cancel->setObjectName(QStringLiteral("Button_Cancel"));
    Button_Cancel->setEnabled(false);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    // The task reports its progress in thousandths, and showProgress() sets that number unchanged.
    ProgressBar1->setRange(0, 1000);
    ProgressBar1->setValue(0);
    ProgressBar1->setMaximumWidth(160);

    auto* files = new QHBoxLayout;
    files->addWidget(Button_Open);
    files->addWidget(Button_Add);
    files->addWidget(ComboBox_File);
    files->addWidget(Button_Remove);
    files->addWidget(Label_File, 1);
    auto* top = new QHBoxLayout;
    // Alt and the underlined letter reach every control from the keyboard.
    const auto labelFor = [this](const QString& text, QWidget* buddy) {
        auto* label = new QLabel(text, this);
        label->setBuddy(buddy);
        return label;
    };
    top->addWidget(labelFor(QStringLiteral("&Data:"), ComboBox_Input));
    top->addWidget(ComboBox_Input);
    top->addWidget(Edit_Nominal);
    top->addWidget(labelFor(QStringLiteral("ta&u0:"), Edit_Tau0));
    top->addWidget(Edit_Tau0);
    top->addWidget(labelFor(QStringLiteral("&Factors:"), ComboBox_Taus));
    top->addWidget(ComboBox_Taus);
    top->addWidget(CheckBox_Drift);
    top->addStretch(1);
    top->addWidget(Button_Compute);
    top->addWidget(Button_Cancel);
    top->addWidget(ProgressBar1);

    // The boxes in rows of seven: the statistics of one pass over the data first.
    auto* boxes = new QGridLayout;
    boxes->setHorizontalSpacing(10);
    boxes->setVerticalSpacing(2);
    constexpr int kBoxesInARow = 7;
    // One box for each row, in the table's order. CheckBox_Statistic is indexed by
    // statisticIndex() elsewhere, so a row left out here would shift the boxes after it.
    for (const StatisticRow& row : kStatisticTable) {
        auto* box = new QCheckBox(QString::fromLatin1(row.title), this);
        box->setObjectName(QStringLiteral("CheckBox_") + QString::fromLatin1(row.name));
        // Set before the toggled signal is connected below: the handler draws the chart, which
        // does not exist yet at this point.
        box->setChecked(row.tickedByDefault);
        box->setIcon(QIcon(QPixmap::fromImage(markerImage(row, rgb(row.colour)))));
        QStringList tip;
        if (inSeconds(row.unit)) tip << QStringLiteral("In seconds, on the axis on the right.");
        if (row.slow)
            tip << QStringLiteral("Computed once ticked: its time grows with the averaging factor.");
        box->setToolTip(tip.join(QLatin1Char(' ')));
        // The curve's colour, as dark (or light) as the window's background needs to read it.
        setPaletteColour(box, QPalette::WindowText,
                         readableOn(rgb(row.colour), palette().color(QPalette::Window)));
        const int place = static_cast<int>(CheckBox_Statistic.size());
        CheckBox_Statistic.push_back(box);
        boxes->addWidget(box, place / kBoxesInARow, place % kBoxesInARow);
        // Results already computed are shown at once. A slow statistic that a file lacks then
        // starts a run of its own; if an analysis is running, completeStatistics() returns without
        // effect and finished() picks the tick up.
        connect(box, &QCheckBox::toggled, this, [this, &row](bool ticked) {
            runHandler([&] {
                showResults();
                if (!busy()) showFiles();  // its reason where it has no rows
                if (ticked && tickedButNotComputed(row.statistic)) completeStatistics();
            });
        });
    }
    CheckBox_Slopes = new QCheckBox(QStringLiteral("&Slopes"), this);
    CheckBox_Slopes->setObjectName(QStringLiteral("CheckBox_Slopes"));
    CheckBox_Slopes->setToolTip(QStringLiteral(
        "Reference lines tau^-1, tau^-1/2, tau^0 and tau^1/2 through the first point: white PM, white FM, "
        "flicker FM and random walk FM on an Allan deviation."));
    connect(CheckBox_Slopes, &QCheckBox::toggled, this, [this] { runHandler([this] { drawChart(); }); });
    // The box for the slopes takes the place after the last statistic: with 9 statistics it would
    // be place 9, row 1 and column 2.
    const int place = static_cast<int>(CheckBox_Statistic.size());
    boxes->addWidget(CheckBox_Slopes, place / kBoxesInARow, place % kBoxesInARow);
    auto* picks = new QHBoxLayout;
    picks->addLayout(boxes);
    Label_Status = new QLabel(this);
    Label_Status->setObjectName(QStringLiteral("Label_Status"));
    // Takes the room there is beside the boxes, in as many lines as their rows, so that a long
    // status never widens the window past the screen.
    Label_Status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Label_Status->setMinimumWidth(120);
    Label_Status->setWordWrap(true);
    Label_Status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    picks->addWidget(Label_Status, 1);

    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
    chart->setMargins(QMargins(4, 4, 4, 4));
    Chart1 = new QChartView(chart, this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    Chart1->setMinimumSize(400, 300);
    // No pointer is kept: the chart owns its child item and overlayOf() finds it again.
    new ChartOverlay(chart);

    auto* record = new QChart;
    record->legend()->setAlignment(Qt::AlignBottom);
    record->setMargins(QMargins(4, 4, 4, 4));
    Chart_Record = new QChartView(record, this);
    Chart_Record->setObjectName(QStringLiteral("Chart_Record"));
    Chart_Record->setRenderHint(QPainter::Antialiasing);
    ComboBox_Record = new QComboBox(this);
    ComboBox_Record->setObjectName(QStringLiteral("ComboBox_Record"));
    ComboBox_Record->addItems({QStringLiteral("Frequency"), QStringLiteral("Phase")});
    connect(ComboBox_Record, &QComboBox::currentIndexChanged, this,
            [this] { runHandler([this] { drawRecord(); }); });
    auto* recordPage = new QWidget(this);
    auto* recordLayout = new QVBoxLayout(recordPage);
    recordLayout->setContentsMargins(0, 0, 0, 0);
    auto* recordPicks = new QHBoxLayout;
    recordPicks->addWidget(new QLabel(QStringLiteral("Show:"), recordPage));
    recordPicks->addWidget(ComboBox_Record);
    recordPicks->addStretch(1);
    recordLayout->addLayout(recordPicks);
    recordLayout->addWidget(Chart_Record, 1);

    Tabs1 = new QTabWidget(this);
    Tabs1->setObjectName(QStringLiteral("Tabs1"));
    Tabs1->addTab(Chart1, QStringLiteral("Stability"));
    Tabs1->addTab(recordPage, QStringLiteral("Record"));
    View_Dynamic = new DynamicDeviationView(this);
    Tabs1->addTab(View_Dynamic, QStringLiteral("Dynamic ADEV"));

    Table1 = new QTableView(this);
    Table1->setObjectName(QStringLiteral("Table1"));
    m_model = new StabilityTableModel(Table1);
    // The model stays the same for the life of the window; showResults() gives it new rows.
    Table1->setModel(m_model);
    Table1->verticalHeader()->setVisible(false);
    // Rows of one height and columns sized from the first rows: a table of every factor stays quick.
    Table1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table1->verticalHeader()->setDefaultSectionSize(Table1->fontMetrics().height() + 6);
    Table1->horizontalHeader()->setResizeContentsPrecision(100);
    Table1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table1->setMinimumWidth(200);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    splitter->addWidget(Tabs1);
    splitter->addWidget(Table1);
    splitter->setStretchFactor(0, 5);
    splitter->setStretchFactor(1, 2);
    splitter->setChildrenCollapsible(false);
    // The table asks for the width of all its columns; the chart takes the larger share anyway.
    Table1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    Tabs1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    // The sum is larger than the window, so the splitter scales both in the ratio 5 to 2: of 1180
    // pixels the charts get about 840 and the table about 340. The stretch factors keep roughly
    // that ratio when the window is resized.
    splitter->setSizes({5000, 2000});

    auto* exports = new QHBoxLayout;
    Button_ExportCsv = new QPushButton(QStringLiteral("Export &Table (CSV)..."), this);
    Button_ExportCsv->setObjectName(QStringLiteral("Button_ExportCsv"));
    Button_ExportPng = new QPushButton(QStringLiteral("Export Chart (&PNG)..."), this);
    Button_ExportPng->setObjectName(QStringLiteral("Button_ExportPng"));
    Button_ExportSvg = new QPushButton(QStringLiteral("Export Chart (S&VG)..."), this);
    Button_ExportSvg->setObjectName(QStringLiteral("Button_ExportSvg"));
    Button_ExportSeries = new QPushButton(QStringLiteral("Export Frequency S&eries..."), this);
    Button_ExportSeries->setObjectName(QStringLiteral("Button_ExportSeries"));
    Button_ExportSeries->setToolTip(
        QStringLiteral("Fractional frequency as analysed, one value a line, nan for a gap."));
    for (QPushButton* b : {Button_ExportCsv, Button_ExportPng, Button_ExportSvg, Button_ExportSeries}) {
        b->setEnabled(false);
        exports->addWidget(b);
    }
    exports->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(files);
    layout->addLayout(top);
    layout->addLayout(picks);
    layout->addWidget(splitter, 1);
    layout->addLayout(exports);

    m_task.onProgress = [this](const TaskProgress& progress) { showProgress(progress); };
    // Shared by Open and Add, which differ in the title and in the method called with the chosen
    // path. The dialog starts in the folder of the file shown, or in the current folder when there
    // is none; without a choice nothing happens.
    const auto askForFile = [this](const QString& title, void (TForm_Stability::*then)(const QString&)) {
        runHandler([&] {
            const QString last = m_current >= 0 ? m_files[std::size_t(m_current)].path : QString();
            OpenFileRequest request{title,
                                    last.isEmpty() ? QDir::currentPath() : QFileInfo(last).absolutePath(),
                                    last, QString(), QStringLiteral("*.*")};
            if (const auto path = dialogs().openFile(request)) (this->*then)(*path);
        });
    };
    connect(Button_Open, &QPushButton::clicked, this, [askForFile] {
        askForFile(QStringLiteral("Open Log or Data File"), &TForm_Stability::openFile);
    });
    connect(Button_Add, &QPushButton::clicked, this,
            [askForFile] { askForFile(QStringLiteral("Add Log or Data File"), &TForm_Stability::addFile); });
    connect(Button_Remove, &QPushButton::clicked, this, [this] {
        // At least one file stays, so m_current remains a valid index. When the last of three is
        // removed, index 2 is lowered to 1; otherwise the file after the removed one takes its
        // place and is shown.
        if (busy() || m_files.size() < 2 || m_current < 0) return;
        m_files.erase(m_files.begin() + m_current);
        m_current = std::min<int>(m_current, static_cast<int>(m_files.size()) - 1);
        showFiles();
        showResults();
    });
    // The activated signal comes from a choice by the user and not from changes in code.
    // showFiles() clears and refills this box, so a handler on currentIndexChanged would be called
    // again from inside itself.
    connect(ComboBox_File, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(m_files.size())) return;
        m_current = index;
        showFiles();
        showResults();
    });
    onClick(Button_Compute, this, [this] { compute(); });
    connect(Button_Cancel, &QPushButton::clicked, this, [this] { cancel(); });
    connect(Button_ExportCsv, &QPushButton::clicked, this, [this] {
        exportWith(QStringLiteral("Export Table"), QStringLiteral("CSV (*.csv)"), QStringLiteral("csv"),
                   &TForm_Stability::exportCsv);
    });
    connect(Button_ExportPng, &QPushButton::clicked, this, [this] {
        exportWith(QStringLiteral("Export Chart"), QStringLiteral("PNG (*.png)"), QStringLiteral("png"),
                   &TForm_Stability::exportPng);
    });
    connect(Button_ExportSvg, &QPushButton::clicked, this, [this] {
        exportWith(QStringLiteral("Export Chart"), QStringLiteral("SVG (*.svg)"), QStringLiteral("svg"),
                   &TForm_Stability::exportSvg);
    });
    connect(Button_ExportSeries, &QPushButton::clicked, this, [this] {
        exportWith(QStringLiteral("Export Frequency Series"), QStringLiteral("Text (*.txt)"),
                   QStringLiteral("txt"), &TForm_Stability::exportSeries);
    });
    // The overlay's bars, labels and strip depend on the plot area, which moves when the window or
    // the legend changes size, so it is repainted then.
    connect(chart, &QChart::plotAreaChanged, this, [chart] {
        if (ChartOverlay* overlay = overlayOf(chart)) overlay->update();
    });
    // Results never stand as if current once the settings they came from have changed.
    connect(ComboBox_Taus, &QComboBox::currentIndexChanged, this,
            [this] { runHandler([this] { settingsChanged(true); }); });
    connect(CheckBox_Drift, &QCheckBox::toggled, this,
            [this] { runHandler([this] { settingsChanged(true); }); });
    connect(ComboBox_Input, &QComboBox::currentIndexChanged, this,
            [this] { runHandler([this] { settingsChanged(false); }); });
    // Typed text marks the results as stale without computing: with true here, a run would start
    // at each key pressed, with half a number in the field.
    for (QLineEdit* edit : {Edit_Tau0, Edit_Nominal})
        connect(edit, &QLineEdit::textChanged, this,
                [this] { runHandler([this] { settingsChanged(false); }); });
    showFiles();
    drawChart();
    drawRecord();
}

// Destroying the task waits for a running analysis, which it asks to stop first.
TForm_Stability::~TForm_Stability() = default;

// The points of the file shown, or a lasting empty list when there is none, so the reference can
// be used either way. It refers into m_files and is good until that vector changes.
const std::vector<StabilityPoint>& TForm_Stability::points() const {
    static const std::vector<StabilityPoint> none;
    return m_current >= 0 ? m_files[std::size_t(m_current)].points : none;
}

const FrequencyData& TForm_Stability::data() const {
    static const FrequencyData none;
    return m_current >= 0 ? m_files[std::size_t(m_current)].data : none;
}

// The file replaces those shown, but not before its analysis has succeeded; after an error or a
// cancel the old ones are still there.
void TForm_Stability::openFile(const QString& path) {
    startAnalysis({path}, true);
}

void TForm_Stability::addFile(const QString& path) {
    startAnalysis({path}, false);
}

void TForm_Stability::compute() {
    // A second request during a run is dropped here and not queued; settingsChanged() sets
    // m_computeAgain when it needs one afterwards.
    if (busy()) return;
    if (m_files.empty()) throw Error(QStringLiteral("Choose a log or data file first"));
    std::vector<QString> paths;
    for (const AnalysedFile& file : m_files) paths.push_back(file.path);
    startAnalysis(std::move(paths), true);
}

std::vector<Statistic> TForm_Stability::statisticsToCompute() const {
    // The quick ones always, so that ticking one shows it at once; the slow ones while ticked.
    std::vector<Statistic> statistics;
    for (const StatisticRow& row : kStatisticTable)
        if (!row.slow || CheckBox_Statistic[statisticIndex(row.statistic)]->isChecked())
            statistics.push_back(row.statistic);
    return statistics;
}

// True if at least one file lacks the statistic, which can happen when files were added while
// different boxes were ticked.
bool TForm_Stability::tickedButNotComputed(Statistic statistic) const {
    if (!CheckBox_Statistic[statisticIndex(statistic)]->isChecked()) return false;
    return std::any_of(m_files.begin(), m_files.end(), [&](const AnalysedFile& file) {
        return std::find(file.statistics.begin(), file.statistics.end(), statistic) == file.statistics.end();
    });
}

void TForm_Stability::startAnalysis(std::vector<QString> paths, bool replace) {
    // Everything up to run() is read on the user-interface thread. inputOptions() throws on a bad
    // number before anything has been changed, so the window stays as it was.
    if (busy()) return;
    AnalysisRequest request;
    request.options = inputOptions(ComboBox_Input->currentIndex(), Edit_Nominal->text(), Edit_Tau0->text());
    request.spacing = static_cast<TauSpacing>(ComboBox_Taus->currentIndex());
    request.removeDrift = CheckBox_Drift->isChecked();
    request.statistics = statisticsToCompute();
    request.settings = settingsOfControls();
    // The list of paths must not be empty: openFile() and addFile() pass one, and compute() checks
    // that it has files.
    const QString first = QStringLiteral("Reading %1...").arg(QFileInfo(paths.front()).fileName());
    run(
        [paths, request](TaskControl& control) {
            // The files are analysed one after the other, and an error in one ends the run, so the
            // result has either every file or none.
            std::vector<AnalysedFile> analysed;
            for (std::size_t i = 0; i < paths.size(); ++i)
                analysed.push_back(analyseFile(paths[i], request, control, i, paths.size()));
            return analysed;
        },
        replace, first);
}

AnalysisSettings TForm_Stability::settingsOfControls() const {
    // The values go in by position, in the order in which AnalysisSettings declares them. Texts
    // are trimmed, so a space typed at the end does not make the results stale.
    return {ComboBox_Input->currentIndex(), Edit_Nominal->text().trimmed(), Edit_Tau0->text().trimmed(),
            ComboBox_Taus->currentIndex(), CheckBox_Drift->isChecked()};
}

bool TForm_Stability::resultsStale() const {
    // Texts are compared as text: "1" changed to "1.0" counts as a change although the number is
    // the same. One file with other settings is enough, as when a file was added after a control
    // had changed.
    const AnalysisSettings now = settingsOfControls();
    return std::any_of(m_files.begin(), m_files.end(),
                       [&](const AnalysedFile& file) { return file.settings != now; });
}

void TForm_Stability::settingsChanged(bool computeAgain) {
    if (m_files.empty()) return;
    // During a run the files still have their old settings, so here the flag just notes the wish;
    // finished() asks resultsStale() again with the new files before it acts on it.
    if (computeAgain && resultsStale()) {
        if (busy())
            m_computeAgain = true;  // once the one that runs has ended
        else
            compute();
    }
    if (!busy()) showFiles();
    // The title of the chart says whether the results are stale, so it is drawn again even when
    // nothing is computed.
    drawChart();
}

void TForm_Stability::completeStatistics() {
    // The data as read and analysed before, at the factors they had: only the statistics change.
    if (busy() || m_files.empty()) return;
    const QString first = QStringLiteral("Computing %1...")
                              .arg(QFileInfo(m_files[std::size_t(std::max(m_current, 0))].path).fileName());
    run(
        [files = m_files, statistics = statisticsToCompute()](TaskControl& control) mutable {
            for (std::size_t i = 0; i < files.size(); ++i)
                forFile(files[i].path, control, [&] {
                    // There is no reading here, so computing takes the whole share of the file up
                    // to 0.99; the bar is filled by finished().
                    computePoints(files[i], statistics, control, shareOf(i, files.size()), 0, 0.99);
                });
            return std::move(files);
        },
        true, first);
}

void TForm_Stability::run(std::function<std::vector<AnalysedFile>(TaskControl&)> job, bool replace,
                          const QString& first) {
    const bool started =
        m_task.start(std::move(job), [this, replace](TaskOutcome<std::vector<AnalysedFile>> outcome) {
            finished(std::move(outcome), replace);
        });
    // The controls are changed after the task has accepted the job. When it has not, no finished()
    // would come to enable them again.
    if (!started) return;
    // finished() enables the first three again; Button_Remove and ComboBox_File are left to
    // showFiles(), which sets them by busy().
    for (QWidget* w : std::initializer_list<QWidget*>{Button_Compute, Button_Open, Button_Add, Button_Remove,
                                                      ComboBox_File})
        w->setEnabled(false);
    Button_Cancel->setEnabled(true);
    ProgressBar1->setValue(0);
    Label_Status->setText(first);
}

void TForm_Stability::cancel() {
    m_task.cancel();
}

void TForm_Stability::showProgress(const TaskProgress& progress) {
    // A report delivered after the task has ended would overwrite the final state of the bar and
    // the status line.
    if (!busy()) return;
    ProgressBar1->setValue(static_cast<int>(progress.done));
    Label_Status->setText(progress.stage + QStringLiteral("..."));
}

// Runs on the user-interface thread after the task. It relies on busy() being false by then:
// showFiles() enables its controls by it, and the calls to compute() and completeStatistics()
// below would otherwise return without starting.
void TForm_Stability::finished(TaskOutcome<std::vector<AnalysedFile>> outcome, bool replace) {
    for (QWidget* w : std::initializer_list<QWidget*>{Button_Compute, Button_Open, Button_Add})
        w->setEnabled(true);
    Button_Cancel->setEnabled(false);
    // Unticking also stops a loop: a slow statistic that failed would otherwise count as missing
    // after the next run and be started again. Each setChecked(false) calls the box's handler,
    // which draws the remaining curves.
    if (outcome.cancelled || outcome.error) {
        // A statistic ticked that the files shown lack is ticked no more: the boxes say what is there.
        for (const StatisticRow& row : kStatisticTable)
            if (tickedButNotComputed(row.statistic))
                CheckBox_Statistic[statisticIndex(row.statistic)]->setChecked(false);
    }
    if (outcome.cancelled) {
        ProgressBar1->setValue(0);
        // showFiles() writes the status line itself, so the message has to be set after it.
        showFiles();
        Label_Status->setText(QStringLiteral("Cancelled; the results shown are those before."));
    } else if (outcome.error) {
        ProgressBar1->setValue(0);
        showFiles();
        Label_Status->setText(QStringLiteral("No results: see the message."));
        // The signal goes out before the error is reported, so a listener does not depend on how
        // long the message stays open.
        emit computationFinished();
        reportError(outcome.errorMessage());
        return;
    } else {
        ProgressBar1->setValue(1000);
        std::vector<AnalysedFile>& analysed = *outcome.value;
        if (replace) {
            // Computing again keeps the file shown; a new file is shown.
            const QString shown = m_current >= 0 ? m_files[std::size_t(m_current)].path : QString();
            // The path of the file shown was copied above, because this replaces the vector it
            // came from. If no new file has that path, index 0 is shown.
            m_files = std::move(analysed);
            m_current = 0;
            for (std::size_t i = 0; i < m_files.size(); ++i)
                if (m_files[i].path == shown) m_current = static_cast<int>(i);
        } else {
            for (AnalysedFile& file : analysed) m_files.push_back(std::move(file));
            m_current = static_cast<int>(m_files.size()) - 1;
        }
        showFiles();
        showResults();
        // Factors or Remove drift changed while this ran.
        if (m_computeAgain && resultsStale()) {
            // Cleared before the call, so that the new run starts without the wish of the old one.
            // When compute() has started a task, this call returns without the signal, and the
            // signal comes once, from the last run of the chain.
            m_computeAgain = false;
            compute();
            if (busy()) return;  // its end is the end
        }
        // A slow statistic ticked while this ran.
        if (std::any_of(std::begin(kStatisticTable), std::end(kStatisticTable),
                        [this](const StatisticRow& row) { return tickedButNotComputed(row.statistic); })) {
            // Any statistic still missing is computed for all files in one go. Those that give no
            // rows are listed as computed all the same, so this does not repeat itself.
            completeStatistics();
            if (busy()) return;  // its end is the end
        }
    }
    m_computeAgain = false;
    emit computationFinished();
}

void TForm_Stability::showFiles() {
    ComboBox_File->clear();
    for (const AnalysedFile& file : m_files) ComboBox_File->addItem(QFileInfo(file.path).fileName());
    ComboBox_File->setCurrentIndex(m_current);
    // With a single file the list and the Remove button have nothing to offer and are hidden.
    ComboBox_File->setVisible(m_files.size() > 1);
    Button_Remove->setVisible(m_files.size() > 1);
    ComboBox_File->setEnabled(!busy());
    Button_Remove->setEnabled(!busy());
    if (m_current < 0) {
        Label_File->setText(QStringLiteral("No file"));
        Label_Status->clear();
        return;
    }
    const AnalysedFile& file = m_files[std::size_t(m_current)];
    Label_File->setText(QDir::toNativeSeparators(file.path));
    Label_File->setToolTip(QDir::toNativeSeparators(file.path));
    const FrequencyData& d = file.data;
    // Indexed by the value of InputKind, so the order has to follow that enumeration.
    const char* kinds[] = {"log", "frequency", "phase"};
    QString status = QStringLiteral("%1: %2 values at %3 s, %4 gaps")
                         .arg(QLatin1String(kinds[static_cast<int>(d.kind)]))
                         .arg(d.y.size())
                         .arg(d.tau0)
                         .arg(d.gaps);
    if (d.kind == InputKind::Log)
        status += QStringLiteral(" (%1 lines, %2 in holdover)").arg(d.lines).arg(d.holdover);
    status += QStringLiteral(", ") + describeDeadTime(d);
    if (file.drift)
        status += QStringLiteral("; drift removed: %1 per day").arg(file.drift->perDay(), 0, 'e', 3);
    // The tooltip begins with the same text as the status and adds the list of gaps, which would
    // be too long for the label. The lines on missing rows go into both, the one on changed
    // settings into the label alone.
    QString tip = status;
    if (!file.gaps.isEmpty()) tip += QStringLiteral("\nGaps: ") + file.gaps;
    // A ticked statistic without rows says why, as the command does.
    QStringList none;
    for (const auto& [statistic, why] : file.noRows)
        if (CheckBox_Statistic[statisticIndex(statistic)]->isChecked())
            none << QStringLiteral("%1: %2").arg(statisticTitle(statistic), why);
    if (!none.isEmpty()) status += QStringLiteral("\nNo rows: ") + none.join(QStringLiteral("; "));
    if (resultsStale())
        status = QStringLiteral("Settings changed since these results: press Compute.\n") + status;
    Label_Status->setText(status);
    Label_Status->setToolTip(
        tip + (none.isEmpty() ? QString() : QStringLiteral("\nNo rows: ") + none.join(QStringLiteral("; "))));
}

// Pointers into the current file's points, in their stored order. They are invalid as soon as
// m_files changes, so callers use them at once or copy the points.
std::vector<const StabilityPoint*> TForm_Stability::shownPoints() const {
    std::vector<const StabilityPoint*> shown;
    for (const StabilityPoint& p : points())
        if (CheckBox_Statistic[statisticIndex(p.statistic)]->isChecked()) shown.push_back(&p);
    return shown;
}

void TForm_Stability::showResults() {
    // The model gets copies, and the CSV export later writes these same rows.
    std::vector<StabilityPoint> rows;
    for (const StabilityPoint* p : shownPoints()) rows.push_back(*p);
    m_model->setPoints(std::move(rows));
    Table1->resizeColumnsToContents();
    // The test is on all points computed and not on those ticked, so the exports stay available
    // when every box is cleared.
    const bool any = !points().empty();
    Button_ExportCsv->setEnabled(any);
    Button_ExportPng->setEnabled(any);
    Button_ExportSvg->setEnabled(any);
    Button_ExportSeries->setEnabled(!data().y.empty());
    drawChart();
    drawRecord();
    if (m_current < 0) {
        View_Dynamic->setDeviation({}, QString());
    } else {
        const AnalysedFile& file = m_files[std::size_t(m_current)];
        View_Dynamic->setDeviation(file.dynamic,
                                   QStringLiteral("Dynamic ADEV of %1: windows of %2 values (%3 h)")
                                       .arg(QFileInfo(file.path).fileName())
                                       .arg(file.dynamic.window)
                                       .arg(double(file.dynamic.window) * file.data.tau0 / 3600, 0, 'f', 1));
    }
}

// Draws everything anew in a fixed order: collect the curves and their ranges, set up the axes,
// add the series, then hand bars, slopes and noise types to the overlay. Called for new results,
// ticked boxes, changed settings and a new palette.
void TForm_Stability::drawChart() {
    QChart* chart = Chart1->chart();
    const ChartColours colours = chartColours(palette());
    // From here until the overlay gets its new contents at the end, its old ones refer to deleted
    // series. Nothing in between may run the event loop.
    removeSeriesAndAxes(chart);
    const bool several = m_files.size() > 1;
    QStringList names;
    for (const AnalysedFile& file : m_files) names << QFileInfo(file.path).fileName();
    chart->setTitle(
        names.isEmpty()
            ? QStringLiteral("Frequency stability")
            : QStringLiteral("Frequency stability of %1%2")
                  .arg(names.join(QStringLiteral(", ")),
                       resultsStale() ? QStringLiteral(" (settings changed since: Compute)") : QString()));

    // The curves to draw, and the ranges they need, before any series is made: each series then
    // gets its points once, on axes already set.
    struct Curve {
        std::size_t file;
        const StatisticRow* row;
        // Pointers into m_files, which does not change while this method runs. spreadOut() needs
        // them in ascending order of tau.
        std::vector<const StabilityPoint*> points;
    };
    struct Range {
        double low = INFINITY, high = -INFINITY;
        // Zero, negative and NaN values fail the comparison and are passed over, as a logarithmic
        // axis cannot show them.
        void take(double a, double b) {
            if (a > 0) low = std::min(low, a);
            if (b > 0) high = std::max(high, b);
        }
        // The starting values, plus and minus infinity, are in the wrong order, so a range that
        // has taken nothing counts as empty.
        bool empty() const { return !(low <= high); }
    } tauRange, fractional, time;
    std::vector<Curve> curves;
    for (std::size_t f = 0; f < m_files.size(); ++f)
        for (const StatisticRow& row : kStatisticTable) {
            if (!CheckBox_Statistic[statisticIndex(row.statistic)]->isChecked()) continue;
            Curve curve{f, &row, {}};
            for (const StabilityPoint& p : m_files[f].points)
                if (p.statistic == row.statistic && p.sigma > 0) {
                    curve.points.push_back(&p);
                    tauRange.take(p.tau, p.tau);
                    (inSeconds(row.unit) ? time : fractional).take(lowBound(p), highBound(p));
                }
            if (!curve.points.empty()) curves.push_back(std::move(curve));
        }

    auto* x = decadeAxis(QStringLiteral("Averaging time tau (s)"));
    auto* y = decadeAxis(QStringLiteral("Deviation sigma(tau)"));
    QLogValueAxis* seconds = nullptr;
    if (tauRange.empty())
        x->setRange(1, 1e4);
    else
        setDecades(x, tauRange.low, tauRange.high);
    // The strip of noise types: a line of 11-pixel text and its margin, against the plot's height.
    const double stripRoom =
        (QFontMetricsF(QFont()).height() + 8) / std::max(200.0, chart->plotArea().height());
    if (fractional.empty())
        y->setRange(1e-12, 1e-8);
    else
        setDecadesBelowStrip(y, fractional.low, fractional.high, stripRoom);
    // Only deviations in seconds shown: the fractional axis has nothing to say.
    y->setVisible(!fractional.empty() || time.empty());
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    if (!time.empty()) {
        const auto drawn = [&](DeviationUnit unit) {
            return std::any_of(curves.begin(), curves.end(),
                               [&](const Curve& c) { return c.row->unit == unit; });
        };
        const bool deviations = drawn(DeviationUnit::Seconds), errors = drawn(DeviationUnit::TimeError);
        seconds = decadeAxis(deviations && errors ? QStringLiteral("Time deviation, time interval error (s)")
                             : errors             ? QStringLiteral("Time interval error (s)")
                                                  : QStringLiteral("Time deviation (s)"));
        // The axis in seconds has its own range: deviations in seconds and fractional ones can be
        // many decades apart.
        setDecadesBelowStrip(seconds, time.low, time.high, stripRoom);
        chart->addAxis(seconds, Qt::AlignRight);
    }
    styleChart(chart, colours);
    const auto add = [&](QXYSeries* series, QAbstractAxis* valueAxis, const QList<QPointF>& points) {
        // The series has to be in the chart before an axis can be attached to it. The points come
        // last and in one call, so the chart handles them once and not one by one.
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(valueAxis);
        series->replace(points);
    };

    std::vector<ChartOverlay::Bar> bars;
    bool anyLimited = false;
    ChartOverlay::NoiseStrip noise;
    std::vector<const StatisticRow*> keyed;  // the statistics drawn, for the legend
    // Points into `curves`, which is complete by now; adding to that vector after this would leave
    // it dangling.
    const Curve* anchor = nullptr;           // the slopes go through its first point
    QAbstractSeries* anchorSeries = nullptr;
    for (const Curve& curve : curves) {
        const StatisticRow& row = *curve.row;
        const QColor colour =
            several ? rgb(kFileColours[curve.file % std::size(kFileColours)]) : rgb(row.colour);
        // `seconds` is not null here: a curve in seconds has a point with sigma above zero, which
        // has put a value into the range `time` and so caused the axis to be made.
        QAbstractAxis* valueAxis = inSeconds(row.unit) ? static_cast<QAbstractAxis*>(seconds) : y;
        // A point that dead time limits is drawn faded, the line to it and its bar too: the line
        // in runs of points alike, each run from the last point of the one before.
        QColor faded = colour;
        faded.setAlphaF(0.35f);
        QList<QPointF> linePoints, markerPoints;
        QLineSeries* line = nullptr;
        bool runLimited = false;
        // Draws the points gathered so far as one line and begins the next with the last of them,
        // so the runs join without a hole. For two plain points followed by two limited ones, the
        // first line goes from 1 to 2 and the faded one from 2 to 4.
        const auto endRun = [&] {
            if (linePoints.isEmpty()) return;
            auto* run = new QLineSeries;
            run->setPen(
                QPen(runLimited ? faded : colour, 1.5, kFileLines[curve.file % std::size(kFileLines)]));
            add(run, valueAxis, linePoints);
            hideFromLegend(chart, run);
            // The first run stands for the whole curve when the overlay maps its bars and noise
            // types: all runs share the same axes, so any of them would give the same places.
            if (!line) line = run;
            const QPointF last = linePoints.back();
            linePoints = {last};
        };
        for (std::size_t i : spreadOut(curve.points, kLinePointsPerDecade)) {
            const StabilityPoint& p = *curve.points[i];
            // With one point gathered there is no line to end yet. The run then takes the state of
            // the next point, which is what makes the line to a limited point faded.
            if (p.deadTimeLimited != runLimited && linePoints.size() > 1) endRun();
            runLimited = p.deadTimeLimited;
            linePoints.append({p.tau, p.sigma});
            anyLimited = anyLimited || p.deadTimeLimited;
        }
        // A curve of a single point still gets a series, though it draws no line, because the bars
        // and the strip need one to find their axes.
        if (linePoints.size() > 1 || !line) endRun();
        QList<QPointF> limitedPoints;
        for (std::size_t i : spreadOut(curve.points, kMarkersPerDecade)) {
            const StabilityPoint& p = *curve.points[i];
            (p.deadTimeLimited ? limitedPoints : markerPoints).append({p.tau, p.sigma});
            // A point without bounds has both at its own value and gets no bar.
            if (lowBound(p) < highBound(p))
                bars.push_back({line, p.tau, lowBound(p), highBound(p), p.deadTimeLimited ? faded : colour});
        }
        auto* marks = new QScatterSeries;
        marks->setName(QString::fromLatin1(row.title));
        marks->setColor(colour);
        marks->setMarkerSize(kMarkerSize);
        marks->setLightMarker(markerImage(row, colour));
        add(marks, valueAxis, markerPoints);
        // With several files the legend has one entry for each statistic and one for each file,
        // made below, instead of one for each pair of them.
        if (several) hideFromLegend(chart, marks);
        if (!limitedPoints.isEmpty()) {
            auto* limited = new QScatterSeries;
            limited->setName(QStringLiteral("%1, limited by dead time").arg(QString::fromLatin1(row.title)));
            limited->setColor(faded);
            limited->setMarkerSize(kMarkerSize);
            limited->setLightMarker(markerImage(row, faded));
            add(limited, valueAxis, limitedPoints);
            hideFromLegend(chart, limited);
        }
        if (std::find(keyed.begin(), keyed.end(), &row) == keyed.end()) keyed.push_back(&row);
        // What follows is taken from the file shown alone: the slopes and the strip would not be
        // readable for several files at once.
        if (static_cast<int>(curve.file) != m_current) continue;
        // The slopes are drawn against the left axis, so they start from a curve of that axis; a
        // first curve in seconds is passed over.
        if (!anchor && row.unit == DeviationUnit::Fractional) {
            anchor = &curve;
            anchorSeries = line;
        }
        // The noise type of the file shown, as the first statistic ticked of it found it.
        if (!noise.series) {
            noise.series = line;
            noise.title = QString::fromLatin1(row.title);
            for (const StabilityPoint* p : curve.points) noise.tauAlpha.emplace_back(p->tau, p->alpha);
        }
    }

    // With several files the legend keys apart what a curve shows: each statistic by its marker,
    // each file by its colour and line.
    if (several && !keyed.empty()) {
        // The pointers lead into one array, so sorting them gives the table's order. Without it
        // the order would depend on which file has which statistic: row 5 of the first file would
        // stand before row 1 of the second.
        std::sort(keyed.begin(), keyed.end());
        for (const StatisticRow* row : keyed) {
            auto* marker = new QScatterSeries;
            marker->setName(QString::fromLatin1(row->title));
            marker->setMarkerSize(kMarkerSize);
            marker->setLightMarker(markerImage(*row, colours.text));
            // A series without points draws nothing and is there for its legend entry.
            add(marker, y, {});
        }
        for (std::size_t f = 0; f < m_files.size(); ++f) {
            auto* line = new QLineSeries;
            line->setName(names[static_cast<int>(f)]);
            line->setPen(QPen(rgb(kFileColours[f % std::size(kFileColours)]), 2,
                              kFileLines[f % std::size(kFileLines)]));
            add(line, y, {});
        }
    }

    if (anyLimited) {
        // What fading means, once in the legend.
        QColor faded = colours.text;
        faded.setAlphaF(0.35f);
        auto* key = new QLineSeries;
        key->setName(QStringLiteral("faded: limited by dead time"));
        key->setPen(QPen(faded, 2));
        add(key, y, {});
    }

    std::vector<ChartOverlay::Slope> slopes;
    if (CheckBox_Slopes->isChecked() && anchor) {
        const StabilityPoint& first = *anchor->points.front();
        const struct {
            double power;
            const char* label;
        } kSlopes[] = {{-1, "tau^-1"}, {-0.5, "tau^-1/2"}, {0, "tau^0"}, {0.5, "tau^1/2"}};
        QColor colour = colours.text;
        colour.setAlpha(140);
        for (const auto& slope : kSlopes) {
            // A power law through the first point, which is a straight line on two logarithmic
            // axes, so its two ends are enough. From 1e-10 at tau 10, the power -1/2 gives 1e-10 *
            // 100^-0.5 = 1e-11 at tau 1000. The ranges were set before, so a steep line runs out
            // of the plot and does not stretch it.
            const auto at = [&](double tau) {
                return QPointF(tau, first.sigma * std::pow(tau / first.tau, slope.power));
            };
            auto* line = new QLineSeries;
            line->setPen(QPen(colour, 1, Qt::DashLine));
            add(line, y, {at(x->min()), at(x->max())});
            hideFromLegend(chart, line);
            slopes.push_back({anchorSeries, at(x->min()), at(x->max()), QString::fromLatin1(slope.label)});
        }
    }
    chart->legend()->setVisible(!chart->series().isEmpty());
    // Comes last, when all the series it refers to are in the chart.
    if (ChartOverlay* overlay = overlayOf(chart))
        overlay->set(std::move(bars), std::move(slopes), std::move(noise), colours.text);
}

void TForm_Stability::drawRecord() {
    QChart* chart = Chart_Record->chart();
    removeSeriesAndAxes(chart);
    const bool phase = ComboBox_Record->currentIndex() == 1;
    const bool several = m_files.size() > 1;
    double span = 0, low = INFINITY, high = -INFINITY;
    for (const AnalysedFile& file : m_files) {
        // The number of values times tau0. All files start at zero on the time axis, so the
        // longest sets its length.
        span = std::max(span, static_cast<double>(file.data.y.size()) * file.data.tau0);
        for (const QList<QPointF>& trace : phase ? file.phaseTrace : file.frequencyTrace)
            for (const QPointF& p : trace) {
                low = std::min(low, p.y());
                high = std::max(high, p.y());
            }
    }
    struct TimeUnit {
        double seconds;
        const char* name;
    };
    // The unit changes at three of the next larger one, so the axis has few digits: 4 days are
    // shown as 4 days, 2 days as 48 h, 2 hours as 7200 s.
    const TimeUnit unit = span > 3 * 86400  ? TimeUnit{86400, "days"}
                          : span > 3 * 3600 ? TimeUnit{3600, "h"}
                                            : TimeUnit{1, "s"};
    auto* x = new QValueAxis;
    x->setTitleText(QStringLiteral("Time from the first value (%1)").arg(QLatin1String(unit.name)));
    x->setLabelFormat(QStringLiteral("%.3g"));
    x->setRange(0, span > 0 ? span / unit.seconds : 1);
    x->applyNiceNumbers();
    auto* y = new QValueAxis;
    y->setTitleText(phase ? QStringLiteral("Phase (s)") : QStringLiteral("Fractional frequency"));
    y->setLabelFormat(QStringLiteral("%.2e"));
    if (low <= high) {
        // A twentieth of the height on each side. A record that is constant has no height, so the
        // second term gives a tiny margin instead: 1e-18 for a constant 1e-9, and 1e-300 when all
        // values are zero. An axis of zero height could not be drawn.
        const double pad = std::max((high - low) * 0.05, std::fabs(high) * 1e-9 + 1e-300);
        y->setRange(low - pad, high + pad);
        y->applyNiceNumbers();
    } else {
        y->setRange(-1e-9, 1e-9);
    }
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    styleChart(chart, chartColours(palette()));
    for (std::size_t f = 0; f < m_files.size(); ++f) {
        const AnalysedFile& file = m_files[f];
        bool named = false;
        // A record may come in several pieces; each becomes a series of its own, so no line is
        // drawn from one piece to the next.
        for (const QList<QPointF>& trace : phase ? file.phaseTrace : file.frequencyTrace) {
            QList<QPointF> points;
            points.reserve(trace.size());
            // The traces are kept in seconds, and the unit depends on the longest file, so they
            // are scaled at each drawing.
            for (const QPointF& p : trace) points.append({p.x() / unit.seconds, p.y()});
            auto* line = new QLineSeries;
            line->setPen(QPen(rgb(kFileColours[f % std::size(kFileColours)]), 1));
            line->setName(QFileInfo(file.path).fileName());
            chart->addSeries(line);
            line->attachAxis(x);
            line->attachAxis(y);
            line->replace(points);
            if (named) hideFromLegend(chart, line);  // one entry per file, whatever its gaps
            named = true;
        }
    }
    const QString what = phase ? QStringLiteral("Phase") : QStringLiteral("Fractional frequency");
    // With a single file index 0 is the one shown. With several, the legend has the names and the
    // title gives just the quantity.
    chart->setTitle(m_current >= 0 && !several
                        ? QStringLiteral("%1 of %2").arg(what, QFileInfo(m_files[0].path).fileName())
                        : what);
    chart->legend()->setVisible(several);
}

void TForm_Stability::changeEvent(QEvent* event) {
    TForm::changeEvent(event);
    // The colours of axes, text and grid are worked out from the palette when drawing, so a change
    // between a light and a dark desktop needs both charts drawn again.
    if (event->type() == QEvent::PaletteChange) {
        drawChart();
        drawRecord();
    }
}

void TForm_Stability::exportWith(const QString& title, const QString& filter, const QString& suffix,
                                 void (TForm_Stability::*save)(const QString&) const) {
    // The method to call is passed in, so the four exports share the dialog and the naming. An
    // error thrown while writing is handled by runHandler() like that of any other button.
    runHandler([&] {
        // Proposed beside the file shown, after it: "Orvanel_Log_X_stability.png".
        const QFileInfo source(m_current >= 0 ? m_files[std::size_t(m_current)].path
                                              : QStringLiteral("stability"));
        const QString kind = save == &TForm_Stability::exportSeries ? QStringLiteral("frequency")
                                                                    : QStringLiteral("stability");
        const std::optional<QString> path = dialogs().saveFile(
            {title, QDir::toNativeSeparators(source.absolutePath()),
             QStringLiteral("%1_%2.%3").arg(source.completeBaseName(), kind, suffix), suffix, filter});
        // An empty answer from the dialog means that nothing is written.
        if (path && !path->isEmpty()) (this->*save)(withSuffix(*path, suffix));
    });
}

void TForm_Stability::exportCsv(const QString& path) const {
    // Writes the rows of the table, that is the ticked statistics of the file shown, and not
    // everything that was computed.
    writeFileWhole(path, formatCsv(m_model->points()));
}

void TForm_Stability::exportPng(const QString& path) const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The image is made in memory first, so a failure to draw it leaves an existing file
    // untouched. It has the size of the chart on the screen.
    if (!Chart1->grab().save(&buffer, "PNG")) throw Error(QStringLiteral("Cannot draw the chart as PNG"));
    writeFileWhole(path, bytes);
}

void TForm_Stability::exportSvg(const QString& path) const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(Chart1->size());
    // The same size as the drawing, so one unit of the picture is one pixel of the view.
    svg.setViewBox(QRect(QPoint(0, 0), Chart1->size()));
    svg.setTitle(Chart1->chart()->title());
    QPainter painter;
    if (!painter.begin(&svg)) throw Error(QStringLiteral("Cannot draw the chart as SVG"));
    Chart1->render(&painter);
    // The generator writes its output to the buffer when the painter ends, so the bytes are
    // complete after this line and not before.
    painter.end();
    writeFileWhole(path, bytes);
}

void TForm_Stability::exportSeries(const QString& path) const {
    writeFileWhole(path, formatFrequencySeries(data().y));
}

void TForm_Stability::placeBelow(const QWidget* owner) {
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    constexpr int kFrame = 40;  // room for a window manager's frame and title
    // At most the free part of the screen less the room for the frame, so the window fits on a
    // small screen. Without an owner it goes to the top left corner at this size.
    QRect place(area.topLeft(), size().boundedTo(area.size() - QSize(kFrame, kFrame)));
    if (owner) {
        const QRect above = owner->frameGeometry();
        // Below the toolbar where the screen has room enough for the chart, else beside nothing.
        if (area.bottom() - above.bottom() - kFrame >= 480) {
            place.moveTop(above.bottom() + 8);
            place.setHeight(std::min(place.height(), area.bottom() - place.top() - kFrame));
        }
        // Lined up with the owner's left edge, but moved so that the right side stays on the
        // screen. The upper limit is kept at or above the lower one, as std::clamp requires, even
        // when the window fills the width.
        place.moveLeft(std::clamp(above.left(), area.left(),
                                  std::max(area.left(), area.right() - place.width() - kFrame)));
    }
    // The size is set before the position, as the place was worked out for this size.
    resize(place.size());
    moveFrameTo(place.topLeft());
}

}  // namespace orvanel
