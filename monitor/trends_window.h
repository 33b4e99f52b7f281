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

class QButtonGroup;

namespace orvanel {

// The key to the FLL band: a swatch of each state as the band draws it, and of the band where no
// line tells the state.
class BandLegend : public QWidget {
    Q_OBJECT
public:
    explicit BandLegend(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The entries in the order drawn: the states, then "No data".
    static QStringList names();

protected:
    void paintEvent(QPaintEvent* event) override;
};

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
    QLabel* ZoomedLabel;  // shown while the view is zoomed or panned and so follows no new line
    QLabel* LinesLabel;   // how many lines the charts hold
    TrendChart* Chart;
    BandLegend* Legend;
    QLabel* Readout;  // the line under the pointer
    StabilityChart* Stability;
    QLabel* StabilityReadout;  // the point of the live stability under the pointer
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
    void showStabilityFailure(const QString& message);
    // The span buttons and the zoomed note as the chart's view is: the chosen span pressed
    // while the view follows it, none while zoomed.
    void showView();

    const TrendStore& m_store;
    QTimer m_repaint;
    QButtonGroup* m_spans;
};

}  // namespace orvanel
