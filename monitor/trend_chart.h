#pragma once
// Strip charts of a trend store against UTC time: the frequency offset, the DAC value and the
// holdover counter, each drawn per pixel column, over a band that shows the FLL state by colour,
// height, letter and (for holdover) hatching. Up to a few lines a column, a column is drawn as the
// bar from its lowest to its highest value; from views of six hours on, where a column holds
// dozens of quantised values, as its range shaded faintly with its mean drawn on top. The offset of
// a line in holdover is no measurement and leaves a gap.
//
// Wheel: zoom the time axis at the pointer. Left drag: zoom to the box (time, and the values of
// the strip it was drawn in). Right or middle drag, Shift+drag, arrow keys: pan. Double click,
// Home: reset to the chosen span. A cursor line marks the line the readout speaks of. Events
// (holdovers, commands, the port lost and back, the program's ends and starts) are marked in a lane
// above the band; the pointer on one tells it.
#include <QPixmap>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <tuple>

#include "readings/trend_marks.h"
#include "readings/trend_store.h"

namespace orvanel {

class TrendChart : public QWidget {
    Q_OBJECT
public:
    explicit TrendChart(const TrendStore& store, QWidget* parent = nullptr);

    // The span shown back from the newest line; 0 shows every line kept. Choosing one follows
    // new lines again and forgets zoom and pan.
    void setSpan(qint64 spanMs);
    qint64 span() const { return m_spanMs; }
    void reset();
    // Whether the view moves with each new line (until the user zooms or pans).
    bool following() const { return m_following; }

    // The time range drawn now, [from, to) in UTC milliseconds.
    qint64 viewFrom() const;
    qint64 viewTo() const;
    // The value range drawn now for a strip.
    std::pair<double, double> valueRange(TrendSeries series) const;
    // Whether columns are drawn as their mean over a shaded range (views of kMeanFromMs and more).
    bool drawsMeans() const { return viewTo() - viewFrom() >= kMeanFromMs; }
    static constexpr qint64 kMeanFromMs = 6 * 3600000;

    // Zooms the time axis by factor (below 1 zooms in) around the time at widget x.
    void zoomTime(double factor, int x);
    // Moves the view by a fraction of its width (positive: later).
    void pan(double fraction);
    // The plot area of a strip and of the band, in widget coordinates.
    QRect stripRect(TrendSeries series) const;
    QRect bandRect() const;
    QRect plotArea() const;
    // Time at widget x, and x of a time.
    qint64 timeAt(int x) const;
    int xOf(qint64 timeMs) const;

    // The line the readout and the cursor line speak of, as the pointer at widget x picks it:
    // the nearest within a few pixels. Index into the store.
    std::optional<int> lineAt(int x) const;
    // What the readout says of line i of the store.
    QString readoutOf(int line) const;
    // What the readout says where the pointer at widget x is: in a view drawn as means, the mean
    // the curve shows there (and over which lines); else the nearest line, or the time without
    // data the pointer is in (and why); empty elsewhere.
    QString readoutAt(int x) const;
    // The time without data that time t lies in, and why; empty where t is not in one.
    QString gapReadout(qint64 t) const;

    // For the device's own lines: what the time after the newest line is now (TrendBreak::None
    // while the next line is not overdue), and the time now. While it is a break, a view that
    // follows new lines reaches to now and draws that time as such.
    void setLiveEdge(std::function<TrendBreak()> gap, std::function<qint64()> nowMs = {});
    TrendBreak liveGap() const;
    // The time the cursor line stands at, if any.
    std::optional<qint64> cursorTime() const { return m_cursorTime; }

    // The marks drawn on the time axis (null: none); they outlive the chart or are unset first.
    void setMarks(const TrendMarks* marks);
    const TrendMarks* marks() const { return m_marks; }
    QRect markLane() const;
    // The mark nearest widget x in the lane, within a few pixels: index into marks().
    std::optional<std::size_t> markAt(int x) const;
    // Shows timeMs in the middle of the view (its width kept) and marks it with a line.
    void showTime(qint64 timeMs);
    std::optional<qint64> chosenTime() const { return m_chosenTime; }

    // The view as a PNG image or an SVG drawing of the chart's size, and its lines as CSV; each
    // file written whole or not at all. Throw Error when it cannot be written.
    void savePng(const QString& path);
    void saveSvg(const QString& path);
    void saveCsv(const QString& path) const;
    // The lines of [fromMs, toMs): "time_utc,offset_ppb,dac,holdover_counter,fll_state" and a row
    // each, the offset empty in holdover.
    static QByteArray csvOf(const TrendStore& store, qint64 fromMs, qint64 toMs);

    // Draws a mark's sign centred at `centre`, as the lane does (the legend draws it too).
    static void drawMark(QPainter& p, QPointF centre, TrendMarkKind kind, const QPalette& palette);
    static QString markName(TrendMarkKind kind);
    static constexpr int kMarkLaneHeight = 13;

    static QColor bandColor(FllBand band);
    // Draws one run of a band state as the band does: its colour to its height from the bottom of
    // `box`, hatched for holdover, with its letter where the run is wide enough. The legend draws
    // its swatches with it.
    static void drawBandRun(QPainter& p, const QRect& box, FllBand band);
    // The height of a state's bar in a band of `height` pixels: the more serious, the taller.
    static int bandRunHeight(FllBand band, int height);
    // The band where no line tells the state.
    static QColor noDataColor(const QPalette& palette);
    // A time without data in the band: "No data", hatched where no status line came while the
    // port was read (the device silent).
    static void drawGapRun(QPainter& p, const QRect& box, TrendBreak reason, const QPalette& palette);
    static constexpr qint64 kMinimumRangeMs = 10000;
    static constexpr int kBandHeight = 20;

signals:
    // A line about the data under the pointer (empty when the pointer is off the lines).
    void readoutChanged(const QString& text);
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class Drag { None, Box, Pan };
    void fixView(qint64 from, qint64 to);
    // The charts without the cursor and the drag box, drawn again only when what they show changed.
    const QPixmap& chartImage();
    void drawChart(QPainter& p);
    void drawStrip(QPainter& p, TrendSeries series, const std::vector<TrendColumn>& columns) const;
    void drawBand(QPainter& p, const std::vector<TrendColumn>& columns) const;
    void drawMarks(QPainter& p) const;
    void drawTimeAxis(QPainter& p) const;
    void drawCursor(QPainter& p) const;
    // The columns of the view, computed once for a view, the lines and the width.
    const std::vector<TrendColumn>& viewColumns() const;
    // In a view drawn as means: the mean each strip's curve shows at column c (none where the
    // strip has no curve), and the columns and lines it is taken over.
    struct CurveMean {
        std::array<std::optional<double>, kTrendSeriesCount> value{};
        int fromColumn = 0, toColumn = 0;  // [from, to]
        std::int64_t lines = 0;
    };
    std::optional<CurveMean> curveMeanAt(int column) const;
    // The time axis: the step between ticks and the ticks in view.
    qint64 timeStep() const;
    std::vector<qint64> timeTicks() const;
    std::pair<double, double> autoRange(TrendSeries series, const std::vector<TrendColumn>& columns) const;
    std::optional<TrendSeries> stripAt(const QPoint& point) const;
    void pointAt(QPoint at);

    const TrendStore& m_store;
    qint64 m_spanMs = 0;
    bool m_following = true;
    qint64 m_from = 0, m_to = 0;  // when not following
    std::array<std::optional<std::pair<double, double>>, kTrendSeriesCount> m_valueZoom;
    // Ranges of the last drawing, for readout and zoom arithmetic.
    mutable std::array<std::pair<double, double>, kTrendSeriesCount> m_drawnRange{};

    // What the cached image shows: view, lines, size, zooms and marks.
    using ImageKey =
        std::tuple<qint64, qint64, std::int64_t, int, QSize, qreal, qint64, std::int64_t, TrendBreak>;
    QPixmap m_image;
    std::optional<ImageKey> m_imageKey;
    qint64 m_zoomGeneration = 0;

    using ColumnsKey = std::tuple<qint64, qint64, std::int64_t, int, int>;
    mutable std::vector<TrendColumn> m_columns;
    mutable std::optional<ColumnsKey> m_columnsKey;
    std::function<TrendBreak()> m_liveGap;
    std::function<qint64()> m_now;

    std::optional<qint64> m_cursorTime;
    // Where the cursor marks a mean of the curve (a view drawn as means): the values ringed.
    std::optional<CurveMean> m_cursorMean;
    std::optional<qint64> m_chosenTime;
    const TrendMarks* m_marks = nullptr;
    Drag m_drag = Drag::None;
    QPoint m_pressAt, m_dragAt;
    qint64 m_panFrom = 0, m_panTo = 0;
};

}  // namespace orvanel
