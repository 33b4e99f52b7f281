#pragma once
// The dynamic Allan deviation: the overlapping Allan deviation of a window that slides along the
// record, drawn as a picture (time across, tau up, the deviation as a colour), so that a change of
// the oscillator's noise in the course of a run shows where it happened. The deviations are the
// analysis library's sliding-window statistic, as orvanel-stability --dynamic computes it.
#include <QWidget>
#include <cstddef>
#include <vector>

#include "analysis/stability.h"

namespace orvanel {

struct DynamicDeviation {
    double tau0 = 1;
    std::size_t window = 0;                  // values in each window
    std::vector<double> starts;              // seconds from the record's start to each window's
    std::vector<double> taus;                // seconds, ascending (octave factors)
    std::vector<std::vector<double>> sigma;  // [start][tau]; NaN where a window has no result
    bool empty() const { return starts.empty() || taus.empty(); }
};

// Windows of a fifth of the record (at least 32 values), at up to `positions` places a whole number
// of values apart from its start on (the last within one step of its end), each at octave factors
// up to a quarter of a window. Reports the windows done; stops early, with what it has, on a cancel.
DynamicDeviation dynamicAllanDeviation(const std::vector<double>& y, double tau0, std::size_t positions = 60,
                                       const analysis::ProgressHook& progress = {});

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
