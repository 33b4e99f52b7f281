#pragma once
// Strip charts of a trend store against UTC time: the frequency offset, the DAC value and the
// holdover counter, each drawn as min/max per pixel column, over a band coloured by FLL state.
// Wheel: zoom the time axis at the pointer. Left drag: zoom to the box (time, and the values of
// the strip it was drawn in). Right or middle drag, Shift+drag, arrow keys: pan. Double click,
// Home: reset to the chosen span.
#include <QWidget>
#include <array>
#include <optional>

#include "monitor/trend_store.h"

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

    static QColor bandColor(FllBand band);
    static constexpr qint64 kMinimumRangeMs = 10000;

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

private:
    enum class Drag { None, Box, Pan };
    void fixView(qint64 from, qint64 to);
    void drawStrip(QPainter& p, TrendSeries series, const std::vector<TrendColumn>& columns) const;
    void drawBand(QPainter& p, const std::vector<TrendColumn>& columns) const;
    void drawTimeAxis(QPainter& p) const;
    // The time axis: the step between ticks and the ticks in view.
    qint64 timeStep() const;
    std::vector<qint64> timeTicks() const;
    std::pair<double, double> autoRange(TrendSeries series, const std::vector<TrendColumn>& columns) const;
    std::optional<TrendSeries> stripAt(const QPoint& point) const;
    QString readoutAt(int x) const;

    const TrendStore& m_store;
    qint64 m_spanMs = 0;
    bool m_following = true;
    qint64 m_from = 0, m_to = 0;  // when not following
    std::array<std::optional<std::pair<double, double>>, kTrendSeriesCount> m_valueZoom;
    // Ranges of the last paint, for readout and zoom arithmetic.
    mutable std::array<std::pair<double, double>, kTrendSeriesCount> m_drawnRange{};

    Drag m_drag = Drag::None;
    QPoint m_pressAt, m_dragAt;
    qint64 m_panFrom = 0, m_panTo = 0;
};

}  // namespace orvanel
