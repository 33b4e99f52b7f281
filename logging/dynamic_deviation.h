#pragma once
// The dynamic Allan deviation: the overlapping Allan deviation of a window that slides along the
// record, drawn as a picture (time across, tau up, the deviation as a colour), so that a change of
// the oscillator's noise in the course of a run shows where it happened.
#include <QWidget>
#include <atomic>
#include <cstddef>
#include <vector>

namespace orvanel {

struct DynamicDeviation {
    double tau0 = 1;
    std::size_t window = 0;                  // values in each window
    std::vector<double> starts;              // seconds from the record's start to each window's
    std::vector<double> taus;                // seconds, ascending (octave factors)
    std::vector<std::vector<double>> sigma;  // [start][tau]; NaN where a window has no result
    bool empty() const { return starts.empty() || taus.empty(); }
};

// Windows of a fifth of the record (at least 32 values), at up to `positions` places from its start
// to its end, each at octave factors up to a quarter of a window; computed side by side on up to
// `threads` threads. Stops early, with what it has, once `cancelled` is set.
DynamicDeviation dynamicAllanDeviation(const std::vector<double>& y, double tau0, std::size_t positions = 60,
                                       std::size_t threads = 4, const std::atomic<bool>* cancelled = nullptr);

class DynamicDeviationView : public QWidget {
    Q_OBJECT
public:
    explicit DynamicDeviationView(QWidget* parent = nullptr);
    void setDeviation(DynamicDeviation deviation, const QString& title);
    const DynamicDeviation& deviation() const { return m_deviation; }
    QSize sizeHint() const override { return {640, 420}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DynamicDeviation m_deviation;
    QString m_title;
    double m_low = 0, m_high = 0;  // log10 of the deviations' range
};

}  // namespace orvanel
