#pragma once
// A log-log chart of a stability curve: the Allan deviation against the averaging time.
#include <QWidget>
#include <vector>

namespace orvanel {

struct StabilityPoint {
    double tau = 0;        // seconds
    double deviation = 0;  // unit-less
};

class StabilityChart : public QWidget {
    Q_OBJECT
public:
    explicit StabilityChart(QWidget* parent = nullptr);
    void setCurve(std::vector<StabilityPoint> curve);
    const std::vector<StabilityPoint>& curve() const { return m_curve; }
    // What the chart says above the curve (the samples it covers, when it was computed).
    void setCaption(const QString& caption);
    QString caption() const { return m_caption; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<StabilityPoint> m_curve;
    QString m_caption;
};

}  // namespace orvanel
