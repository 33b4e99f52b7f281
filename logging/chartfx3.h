#pragma once
// The chart control of the plot window, over Qt Charts. It takes the settings and values the plot
// writes through members named after the control's automation interface, keeps every value, and
// draws from a reduced view of them (the extremes of each pixel column), so that loading and
// painting cost the same for a year of logs as for a day.
#include <QColor>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <vector>

class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

namespace orvanel {

// One call on the chart, as written by the program. Consecutive values are kept as one entry that
// counts them; the values themselves are in TChartfx::values().
struct ChartCall {
    QString member;
    QVariantList args;
    QString toString() const;  // e.g. "LineWidth(2)", "Title(2, Oscillator DAC value Trend)"
};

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

    // Each value written moves on to the next point.
    void setAutoIncrement(bool on);
    // Decimals shown in the values of the vertical scale.
    void setDecimals(std::int16_t decimals);
    // Colour of the plotted line, 0x00BBGGRR.
    void setLineColor(std::uint32_t bgr);
    void setPointType(std::int16_t type);
    void setLineWidth(std::int16_t width);
    void setChartType(std::int16_t type);
    // The series that ThisValue writes.
    void setThisSerie(std::int16_t serie);
    // Room in pixels kept at one side of the plot area; at the top it holds the title.
    void setMargin(std::int16_t side, std::int16_t pixels);
    void setLegendWidth(std::int16_t width);
    // Title at one side: the top one is the chart's title, left and bottom are the axis titles.
    void setTitle(std::int16_t side, const QString& text);
    // Opens the data of a kind for writing: series x points, all 0. Returns 0.
    int OpenDataEx(std::int16_t kind, std::int32_t series, std::int32_t points);
    // The point that the next value goes to.
    void setThisPoint(std::int16_t point);
    // Writes a value to the current point of the current series. Points outside the opened data
    // are ignored.
    void setThisValue(double value);
    // Bottom (index 0) and top (index 1) of the vertical scale.
    void setScale(std::int16_t index, double value);
    // Closes the data of a kind: what was written is drawn. Returns whether data was open.
    bool CloseData(std::int16_t kind);

    // Read back, for the program's tests.
    const std::vector<ChartCall>& callLog() const;
    QStringList callLogText() const;
    void clearCallLog();
    const std::vector<double>& values() const { return m_values; }
    int thisPoint() const { return m_thisPoint; }
    bool autoIncrement() const { return m_autoIncrement; }
    QString title(Side side) const { return m_titles[side]; }
    double scale(int index) const { return index == 0 ? m_scaleMin : m_scaleMax; }
    QColor lineColor() const;
    int lineWidth() const { return m_lineWidth; }
    int decimals() const { return m_decimals; }

    // What is drawn: the points loaded into the chart (at most about two per pixel column), the
    // number of values they stand for, and how many times the chart has been painted.
    int drawnPointCount() const;
    int drawnValueCount() const { return m_drawnCount; }
    int paintCount() const { return m_paints; }
    QChart* chart() const { return m_chart; }

    // The chart's stored design: titles set without going through the call log.
    void setStoredTitle(Side side, const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void log(const char* member, QVariantList args);
    void countValueRun() const;
    void applyTitles();
    void applyLook();
    void applyScale();
    void reload();  // the reduced view of the drawn values, for the plot area's width now

    QChartView* m_view;
    QChart* m_chart;
    QLineSeries* m_series;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;

    mutable std::vector<ChartCall> m_calls;
    std::ptrdiff_t m_valueRunEntry = -1;  // the log entry of the values being written, if any
    qint64 m_valueRunCount = 0;
    std::vector<double> m_values;  // series-major: serie * points + point
    std::int32_t m_seriesCount = 0;
    std::int32_t m_points = 0;
    bool m_open = false;
    bool m_autoIncrement = false;
    int m_decimals = 2;
    std::uint32_t m_lineColor = 0x00800000;  // the control's own: navy
    int m_pointType = 0;
    int m_lineWidth = 1;
    int m_chartType = kLines;
    int m_thisSerie = 0;
    int m_thisPoint = 0;
    int m_margins[4] = {0, 0, 0, 0};
    int m_legendWidth = 0;
    QString m_titles[4];
    double m_scaleMin = 0;
    double m_scaleMax = 100;

    int m_drawnCount = 0;  // values committed by CloseData
    int m_loadedColumns = -1;
    int m_paints = 0;
};

}  // namespace orvanel
