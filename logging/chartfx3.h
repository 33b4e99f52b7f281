#pragma once
// The chart control of the plot window, over Qt Charts. It takes the settings and values the plot
// writes through members named after the control's automation interface, keeps every value, and
// draws from a reduced view of them (the extremes of each pixel column of the part in view), so
// that loading and painting cost the same for a year of logs as for a day.
//
// The user explores what is drawn: the wheel zooms about the pointer, a box dragged with the left
// button zooms to it, the middle button (or Shift and the left button) drags the view, the arrow
// keys and + and - move and zoom it, a double click or Home shows the first view again. Resting
// the pointer on the line shows the point under it, its number and value.
#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

class QChart;
class QChartView;
class QGraphicsEllipseItem;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QRubberBand;
class QValueAxis;

namespace orvanel {

class TChartfx : public QWidget {
    Q_OBJECT
public:
    // The sides of the chart, as the indexed members take them.
    enum Side : std::int16_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };
    // The kinds of data that OpenDataEx and CloseData take.
    static constexpr std::int16_t kValues = 1;
    // ChartType and PointType values this control draws.
    static constexpr std::int16_t kLines = 1;
    static constexpr std::int16_t kNoMarkers = 1;

    explicit TChartfx(QWidget* parent = nullptr);
    ~TChartfx() override;

    // The members the program writes. They are virtual so that a test can watch the calls.
    // Each value written moves on to the next point.
    virtual void setAutoIncrement(bool on);
    // Decimals shown in the values of the vertical scale.
    virtual void setDecimals(std::int16_t decimals);
    // Colour of the plotted line, 0x00BBGGRR.
    virtual void setLineColor(std::uint32_t bgr);
    virtual void setPointType(std::int16_t type);
    virtual void setLineWidth(std::int16_t width);
    virtual void setChartType(std::int16_t type);
    // The series that ThisValue writes.
    virtual void setThisSerie(std::int16_t serie);
    // Room in pixels kept at one side of the plot area; at the top it holds the title.
    virtual void setMargin(std::int16_t side, std::int16_t pixels);
    virtual void setLegendWidth(std::int16_t width);
    // Title at one side: the top one is the chart's title, left and bottom are the axis titles.
    virtual void setTitle(std::int16_t side, const QString& text);
    // Opens the data of a kind for writing: series x points, all 0. Returns 0.
    virtual int OpenDataEx(std::int16_t kind, std::int32_t series, std::int32_t points);
    // The point that the next value goes to.
    virtual void setThisPoint(std::int16_t point);
    // Writes a value to the current point of the current series. Points outside the opened data
    // are ignored.
    virtual void setThisValue(double value);
    // Bottom (index 0) and top (index 1) of the vertical scale.
    virtual void setScale(std::int16_t index, double value);
    // Closes the data of a kind: what was written is drawn, in the first view. Returns whether
    // data was open.
    virtual bool CloseData(std::int16_t kind);

    // The chart's stored design: titles that are part of the control, not written by the program.
    void setStoredTitle(Side side, const QString& text);

    // The values written, series-major; what the last CloseData drew is the first series.
    const std::vector<double>& values() const { return m_values; }
    // How many points of the first series the last CloseData drew.
    int drawnValueCount() const { return m_drawnCount; }
    // The points loaded into the chart: at most about two per pixel column of the part in view.
    int drawnPointCount() const;
    QChart* chart() const { return m_chart; }
    QChartView* view() const { return m_view; }

    // The part of the plot in view: point numbers across, values up.
    struct View {
        double left, right, bottom, top;
        bool operator==(const View& o) const {
            return left == o.left && right == o.right && bottom == o.bottom && top == o.top;
        }
    };
    View currentView() const { return m_shown; }
    // What CloseData shows: every point across, the vertical scale up.
    View firstView() const;
    // Shows a part of the plot; it is kept within the first view and no smaller than a few points.
    void showView(View view);
    void resetView() { showView(firstView()); }
    // Zooms by factor (above 1: in) about a place given in plot values, which stays where it is.
    void zoomAbout(double factor, QPointF anchor);
    // The plot value at a position of the chart's canvas.
    QPointF valueAt(QPoint canvasPos) const;

    // The plotted point nearest a position of the canvas, among those within a few pixels across:
    // its number (from 1). Nothing outside the plot area or when nothing is drawn.
    std::optional<int> pointAt(QPoint canvasPos) const;
    // The text shown for the point under the pointer ("Point 12   DAC 8000"), empty while none is.
    QString pointText() const;
    // What the values are, as that text names them.
    void setValueName(const QString& name) { m_valueName = name; }

    // Writes what is in view as an image (PNG) or drawing (SVG) of the chart's size, and every drawn
    // point as CSV lines "number,value" under a header line. Each file is written whole or not at
    // all: a failure throws Error with the system's reason and leaves the file it would replace.
    void savePng(const QString& path) const;
    void saveSvg(const QString& path) const;
    void saveCsv(const QString& path, const QString& header) const;

signals:
    // The user asked for the chart's menu at a position of the screen.
    void menuRequested(QPoint globalPos);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool canvasEvent(QEvent* event);
    void showPointUnder(QPoint canvasPos);
    void hidePoint();
    QColor lineColor() const;
    void applyTitles();
    void applyLook();
    // The chart's background, titles, tick labels and grid in the palette's colours.
    void applyPalette();
    void applyView();
    void reload();  // the reduced view of the drawn values, for the part in view and its width

    QChartView* m_view;
    QChart* m_chart;
    QLineSeries* m_series;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    QGraphicsEllipseItem* m_marker;   // on the point under the pointer
    QGraphicsRectItem* m_pointBox;    // its number and value, at the top right of the plot area
    QGraphicsSimpleTextItem* m_pointLabel;
    QRubberBand* m_rubberBand = nullptr;

    std::vector<double> m_values;  // series-major: serie * points + point
    std::int32_t m_seriesCount = 0;
    std::int32_t m_points = 0;
    bool m_open = false;
    bool m_autoIncrement = false;
    int m_decimals = 2;
    std::uint32_t m_lineColor = 0x00800000;  // the control's own: navy
    int m_pointType = 0;
    int m_lineWidth = 1;
    int m_thisSerie = 0;
    int m_thisPoint = 0;
    int m_margins[4] = {0, 0, 0, 0};
    QString m_titles[4];
    double m_scaleMin = 0;
    double m_scaleMax = 100;

    int m_drawnCount = 0;  // values committed by CloseData
    View m_shown{1, 2, 0, 100};
    int m_loadedColumns = -1;
    View m_loadedView{0, 0, 0, 0};

    enum class Drag { None, Box, Move };
    Drag m_drag = Drag::None;
    QPoint m_dragFrom;
    View m_dragView{0, 0, 0, 0};
    int m_pointShown = -1;  // 0-based, -1: none
    QString m_valueName;
};

}  // namespace orvanel
