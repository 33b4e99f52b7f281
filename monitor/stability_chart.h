#pragma once
// A log-log chart of a stability curve: the Allan deviation against the averaging time, with the
// confidence bounds of each point as an error bar.
#include <QWidget>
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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<DeviationPoint> m_curve;
    QString m_caption;
};

}  // namespace orvanel
