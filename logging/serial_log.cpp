#include "logging/serial_log.h"

#include <QAbstractButton>
#include <QDebug>
#include <QDir>

#include "device/report_lines.h"
#include "logging/Graph.h"
#include "logging/Overwrite_Confirm.h"
#include "logging/classic_log.h"
#include "logging/dac_trend.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/system_path.h"
#include "platform/text_file.h"

namespace orvanel {

namespace {
QAbstractButton* g_startButton = nullptr;
QAbstractButton* g_stopButton = nullptr;

LoggingObserver& loggingObserver() {
    static LoggingObserver observer;
    return observer;
}

void setLoggingButtons(bool on) {
    const bool was = loggingOn();
    if (g_startButton) g_startButton->setEnabled(!on);
    if (g_stopButton) g_stopButton->setEnabled(on);
    if (was != loggingOn() && loggingObserver()) loggingObserver()(on, logFile().path());
}
}  // namespace

void bindLoggingButtons(QAbstractButton* start, QAbstractButton* stop) {
    g_startButton = start;
    g_stopButton = stop;
}

void setLoggingObserver(LoggingObserver observer) {
    loggingObserver() = std::move(observer);
}

TextFile& logFile() {
    static TextFile file;
    return file;
}

bool loggingOn() {
    // The button's own state: the whole toolbar is disabled while a port window is up.
    QAbstractButton* start = g_startButton;
    return start && !start->isEnabledTo(start->parentWidget());
}

void openLogFile(LogOpenMode mode) {
    try {
        if (mode == LogOpenMode::Append)
            logFile().append();
        else
            logFile().rewrite();
    } catch (...) {
        // A file that was open (a second Start turned logging on) has been closed by now.
        setLoggingButtons(false);
        throw;
    }
    setLoggingButtons(true);
}

void Button4_StartClick(TOpenDialog& dialog) {
    dialog.InitialDir = QDir::toNativeSeparators(QDir::currentPath());
    if (!dialog.Execute()) return;
    logFile().assign(dialog.FileName);
    if (pathExists(dialog.FileName)) {
        if (Form_Confirm_Ovrwr) Form_Confirm_Ovrwr->showAndRaise();
        return;
    }
    openLogFile(LogOpenMode::Create);
}

void Button5_StopClick() {
    // A close that failed has released the file already: Stop then only turns logging off.
    if (logFile().isOpen()) {
        logFile().flush();
        logFile().close();
    }
    setLoggingButtons(false);
}

void endLogging() {
    if (!loggingOn()) return;
    try {
        logFile().close();
    } catch (const Error& e) {
        qWarning().noquote() << e.message();
    }
    setLoggingButtons(false);
}

void appendStatusLine(const QByteArray& text36) {
    if (!loggingOn()) return;
    appendClassicLogLine(logFile(), text36);
}

void Button6_PlotDacClick(TOpenDialog& dialog) {
    // The plot window's own window is made while the user chooses, so that showing the plot
    // only has to map it.
    Form_Graph->winId();
    dialog.InitialDir = QDir::toNativeSeparators(QDir::currentPath());
    if (!dialog.Execute()) return;

    ScratchCopy scratch(dialog.FileName);
    const DacScan scan = scratch.firstPass();

    TChartfx& chart = *Form_Graph->Graph1;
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
    chart.OpenDataEx(TChartfx::kValues, 1, scan.count);
    chart.setThisPoint(0);

    scratch.secondPass([&chart](int value) { chart.setThisValue(value); });
    scratch.close();

    const DacBounds bounds = dacBounds(scan.minimum, scan.maximum);
    chart.setScale(0, bounds.lower);
    chart.setScale(1, bounds.upper);
    chart.CloseData(TChartfx::kValues);

    Form_Graph->showAndRaise();
}

}  // namespace orvanel
