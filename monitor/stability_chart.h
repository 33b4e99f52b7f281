#pragma once
// A log-log chart of a stability curve: the Allan deviation against the averaging time, with the
// confidence bounds of each point as an error bar. The point nearest the pointer is ringed and
// told in a readout; the chart's menu (right button) exports the curve as CSV or the chart as PNG.
#include <QWidget>
#include <optional>
#include <vector>

namespace orvanel {

struct DeviationPoint {
    double tau = 0;            // seconds
    double deviation = 0;      // unit-less
    double low = 0, high = 0;  // its 68.3 % confidence bounds; 0 when unknown
};

class StabilityChart : public QWidget {
    Q_OBJECT
public:
    explicit StabilityChart(QWidget* parent = nullptr);
    void setCurve(std::vector<DeviationPoint> curve);
    const std::vector<DeviationPoint>& curve() const { return m_curve; }
    // What the chart says above the curve (the samples it covers, when it was computed).
    void setCaption(const QString& caption);
    QString caption() const { return m_caption; }

    // The point of the curve nearest widget position `at`, within a few pixels across.
    std::optional<std::size_t> pointAt(QPoint at) const;
    // What the readout says of a point.
    static QString describe(const DeviationPoint& point);

    // The curve as CSV ("tau_s,oadev,low,high", a line a point) and the chart as a PNG image of its
    // size; each file is written whole or not at all. Throw Error when it cannot be written.
    void saveCsv(const QString& path) const;
    void savePng(const QString& path) const;
    // Asks for a file name and writes the curve (csv) or the chart (png) to it; nothing when the
    // user cancels.
    void exportCsv();
    void exportPng();

signals:
    // The point under the pointer (empty when there is none).
    void readoutChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Axes;
    std::optional<Axes> axes() const;

    std::vector<DeviationPoint> m_curve;
    QString m_caption;
    std::optional<std::size_t> m_pointed;
};

}  // namespace orvanel
