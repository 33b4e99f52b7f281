#include "logging/serial_log.h"

#include <QAbstractButton>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "device/report_lines.h"
#include "logging/Graph.h"
#include "logging/Overwrite_Confirm.h"
#include "platform/background_task.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/handler.h"
#include "platform/system_path.h"
#include "platform/text_file.h"
#include "records/dac_trend.h"
#include "records/session_log.h"

namespace orvanel {

SerialLogging::SerialLogging(SessionLog& log, TForm_Confirm_Ovrwr& confirm, TForm_Graph& plot)
    : m_log(log), m_confirm(confirm), m_plot(plot) {
    m_log.setView([this](bool on) { showLoggingOn(on); });
}

SerialLogging::~SerialLogging() {
    m_log.setView({});
}

// The buttons show the log's state.
void SerialLogging::showLoggingOn(bool on) {
    if (m_startButton) m_startButton->setEnabled(!on);
    if (m_stopButton) m_stopButton->setEnabled(on);
}

void SerialLogging::bindButtons(QAbstractButton* start, QAbstractButton* stop) {
    m_startButton = start;
    m_stopButton = stop;
}

void SerialLogging::Button4_StartClick(TOpenDialog& dialog) {
    dialog.InitialDir = QDir::toNativeSeparators(QDir::currentPath());
    if (!dialog.Execute()) return;
    m_log.file().assign(dialog.FileName);
    if (pathExists(dialog.FileName)) {
        m_confirm.showAndRaise();
        return;
    }
    m_log.open(LogOpenMode::Create);
}

void SerialLogging::Button5_StopClick() {
    m_log.stop();
}

void SerialLogging::endLogging() {
    const QString failure = m_log.end();
    if (!failure.isEmpty()) qWarning().noquote() << failure;
}

void SerialLogging::setPlotScratchFolder(const QString& folder) {
    m_plotScratchFolder = folder;
}

QString SerialLogging::plotScratchFolder() {
    if (!m_plotScratchFolder) return QDir::currentPath();
    if (!m_plotScratchFolder->isEmpty()) return *m_plotScratchFolder;
    // A folder of the plot's own, made on first need and removed at the end.
    if (!m_temporaryScratchFolder)
        m_temporaryScratchFolder =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orvanel-plot-XXXXXX"));
    if (!m_temporaryScratchFolder->isValid())
        throw Error(
            QStringLiteral("Cannot make a folder for the plot's copy in %1: %2")
                .arg(QDir::toNativeSeparators(QDir::tempPath()), m_temporaryScratchFolder->errorString()));
    return m_temporaryScratchFolder->path();
}

namespace {

// What the reading of a log for the plot found, on a worker: the first pass's figures and the
// plotted values, or the failure and whether the first pass had got through.
struct PlotRead {
    DacScan scan;
    std::vector<std::vector<int>> values;
    std::exception_ptr error;
    bool scanned = false;
};

PlotRead readForPlot(const QString& source, const QString& scratchPath, const std::atomic<bool>* cancel) {
    PlotRead read;
    try {
        ScratchCopy scratch(source, scratchPath, cancel);
        read.scan = scratch.firstPass();
        read.scanned = true;
        read.values = scratch.plottedValues();
        scratch.close();
    } catch (...) {
        read.error = std::current_exception();
    }
    return read;
}

// Rows 1 to 12 of the chart's set-up: the look of the plot and the values opened for writing.
void setUpChart(TChartfx& chart, int count) {
    chart.setAutoIncrement(true);
    chart.setDecimals(0);
    chart.setLineColor(0x0000FF);  // red, 0x00BBGGRR
    chart.setPointType(TChartfx::kNoMarkers);
    chart.setLineWidth(2);
    chart.setChartType(TChartfx::kLines);
    chart.setThisSerie(0);
    chart.setMargin(TChartfx::Top, 30);
    chart.setLegendWidth(100);
    chart.setTitle(TChartfx::Top, QStringLiteral("Oscillator DAC value Trend"));
    chart.OpenDataEx(TChartfx::kValues, 1, count);
    chart.setThisPoint(0);
}

}  // namespace

// A log is read for the plot on a worker, so that a year of logging (two million lines, and its
// copy from a slow disk) never holds up the receive cycle; the chart is fed on this thread once the
// values are in, in one go. A Plot while a log is read waits for it, then reads the newer choice.
class PlotReader : public QObject {
public:
    explicit PlotReader(TForm_Graph& plot) : m_plot(plot) {}
    ~PlotReader() override {
        if (m_busy) QGuiApplication::restoreOverrideCursor();
        // Then m_task waits for a read still running: the scratch copy is closed before the
        // program goes on, and what the read found is dropped.
    }

    // folder: where the scratch copy is made.
    void read(const QString& source, const QString& folder) {
        // Never beside the chosen log, which may lie in a folder this user may only read (the
        // recorder's logs, a share), and which should not get a copy of a year's logging beside it.
        const QString scratch = QDir::toNativeSeparators(QDir(folder).filePath(kScratchCopyName));
        if (m_task.running()) {
            m_next = std::make_pair(source, scratch);
            return;
        }
        start(source, scratch);
    }
    bool busy() const { return m_busy; }

private:
    void start(const QString& source, const QString& scratch) {
        if (!m_busy) QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        m_busy = true;
        m_task.start([source, scratch](
                         TaskControl& control) { return readForPlot(source, scratch, control.cancelFlag()); },
                     [this](TaskOutcome<PlotRead> outcome) { finished(std::move(outcome)); });
    }

    void finished(TaskOutcome<PlotRead> outcome) {
        if (m_next) {
            const auto [source, scratch] = *std::exchange(m_next, std::nullopt);
            start(source, scratch);
            return;
        }
        m_busy = false;
        QGuiApplication::restoreOverrideCursor();
        PlotRead read = outcome.value ? std::move(*outcome.value) : PlotRead{};
        if (outcome.error) read.error = outcome.error;
        runHandler([this, &read] { show(read); });
    }

    void show(PlotRead& read) {
        TChartfx& chart = *m_plot.Graph1;
        if (read.error) {
            // A failure after the first pass comes after the chart's set-up, as it always has.
            if (read.scanned) setUpChart(chart, read.scan.count);
            std::rethrow_exception(read.error);
        }
        setUpChart(chart, read.scan.count);
        for (const std::vector<int>& part : read.values)
            for (int value : part) chart.setThisValue(value);
        read.values.clear();

        const DacBounds bounds = dacBounds(read.scan.minimum, read.scan.maximum);
        chart.setScale(0, bounds.lower);
        chart.setScale(1, bounds.upper);
        chart.CloseData(TChartfx::kValues);
        m_plot.showAndRaise();
    }

    TForm_Graph& m_plot;
    BackgroundTask m_task{this};
    std::optional<std::pair<QString, QString>> m_next;
    bool m_busy = false;
};

void SerialLogging::Button6_PlotDacClick(TOpenDialog& dialog) {
    // The plot window's own window is made while the user chooses, so that showing the plot
    // only has to map it.
    m_plot.winId();
    dialog.InitialDir = QDir::toNativeSeparators(QDir::currentPath());
    if (!dialog.Execute()) return;
    if (!m_reader) m_reader = std::make_unique<PlotReader>(m_plot);
    m_reader->read(dialog.FileName, plotScratchFolder());
}

bool SerialLogging::plotReading() const {
    return m_reader && m_reader->busy();
}

}  // namespace orvanel
