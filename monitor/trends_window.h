#pragma once
// The trends window: strip charts of every status line kept (frequency offset, DAC value, holdover
// counter, FLL state band, the events marked on the time axis) and the live stability of their
// samples. The trend store is filled by the receive cycle (or a recorder's CSV) whether or not the
// window is open; the window repaints on a timer, so that a line costs the receive cycle no
// drawing. Its File menu opens a recorder's CSV, summarises the period and exports the view.
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "monitor/live_stability.h"
#include "monitor/stability_chart.h"
#include "monitor/trend_chart.h"
#include "platform/widgets.h"

class QButtonGroup;
class QMenu;
class QMenuBar;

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

// The key to the event marks.
class MarkLegend : public QWidget {
    Q_OBJECT
public:
    explicit MarkLegend(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SummaryWindow;
class TimedLinesView;

class TrendsWindow : public TForm {
    Q_OBJECT
public:
    static constexpr int kRepaintMs = 500;

    explicit TrendsWindow(const TrendStore& store, QWidget* parent = nullptr);
    ~TrendsWindow() override;

    QMenuBar* MenuBar;
    QMenu* FileMenu;
    QAction* OpenRecorderCsvAction;
    QAction* SummaryAction;
    QAction* ExportPngAction;
    QAction* ExportSvgAction;
    QAction* ExportCsvAction;
    QPushButton* SummaryButton;
    QLabel* SourceLabel;  // where the lines come from, where it is not this program's device
    MarkLegend* Marks;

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

    // The events marked on the time axis (null: none); they outlive the window or are unset first.
    void setMarks(const TrendMarks* marks);
    // For the device's own lines: what the time after the newest line is now (TrendChart::
    // setLiveEdge); while it is a break the charts are drawn again each second, to now.
    void setLiveEdge(std::function<TrendBreak()> gap, std::function<qint64()> nowMs = {});
    // The stability is of the view: computed again this long after the view last changed.
    static constexpr int kStabilityDelayMs = 400;
    // Moves the charts to a time (an event chosen in a log) and marks it.
    void showTime(qint64 timeMs);
    // Says where the lines come from, above the charts (a recorder's CSV).
    void setSource(const QString& text);
    // An event list below the charts, for lines that have no event log window of their own (a
    // recorder's CSV): a click on an event moves the charts to it.
    TimedLinesView& eventList();
    SummaryWindow& summaryWindow();

    // Asks for a file and writes the view as PNG, SVG or its lines as CSV; nothing on Cancel.
    enum class Export { Png, Svg, Csv };
    void exportView(Export kind);

signals:
    // A recorder's CSV was chosen through File, Open Recorder CSV.
    void recorderCsvChosen(const QString& path);

protected:
    void FormShow() override;

private:
    void repaintNow();
    // The stability of the locked lines in view, computed on its worker.
    void requestStability();
    void showStability(const StabilityResult& result);
    void showStabilityFailure(const QString& message);
    // The span buttons and the zoomed note as the chart's view is: the chosen span pressed
    // while the view follows it, none while zoomed.
    void showView();

    void chooseRecorderCsv();

    const TrendStore& m_store;
    QTimer m_repaint;
    QTimer m_liveTick;        // while the next line is overdue: the view reaches to now
    QTimer m_stabilityDelay;  // the view changed: its stability, once it rests
    QButtonGroup* m_spans;
    QVBoxLayout* m_layout;
    TimedLinesView* m_eventList = nullptr;
    std::unique_ptr<SummaryWindow> m_summary;
};

}  // namespace orvanel
