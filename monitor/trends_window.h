#pragma once
// The trends window: strip charts of every status line of this run (frequency offset, DAC value,
// holdover counter, FLL state band) and the live stability of the run's samples. The trend store
// is filled by the receive cycle whether or not the window is open; the window repaints on a
// timer, so that a line costs the receive cycle no drawing.
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "monitor/live_stability.h"
#include "monitor/stability_chart.h"
#include "monitor/trend_chart.h"
#include "platform/widgets.h"

namespace orvanel {

class TrendsWindow : public TForm {
    Q_OBJECT
public:
    static constexpr int kRepaintMs = 500;

    explicit TrendsWindow(const TrendStore& store, QWidget* parent = nullptr);

    QToolButton* SpanHour;
    QToolButton* Span6Hours;
    QToolButton* Span24Hours;
    QToolButton* Span7Days;
    QToolButton* SpanAll;
    QPushButton* ResetButton;
    QLabel* LinesLabel;  // how many lines the charts hold
    TrendChart* Chart;
    QLabel* Readout;  // the line under the pointer
    StabilityChart* Stability;
    LiveStability* StabilityWorker;

    // A line was appended to the store: repaint soon, at most once per kRepaintMs.
    void storeChanged();
    // An averaging cycle ended: the stability is computed again (while the window is shown).
    void averagingCycleEnded();

protected:
    void FormShow() override;

private:
    void repaintNow();
    void showStability(const StabilityResult& result);

    const TrendStore& m_store;
    QTimer m_repaint;
};

}  // namespace orvanel
