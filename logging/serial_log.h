#pragma once
// Serial port logging: Start and Stop of the device session's log (records/session_log.h, which
// the session's receive cycle appends each status line to), and the DAC plot of a log. Logging is
// on exactly while the toolbar's Start button is disabled, and the log file is open exactly then.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "records/session_log.h"

class QAbstractButton;

namespace orvanel {

class TForm_Confirm_Ovrwr;
class TForm_Graph;
class TOpenDialog;
class TextFile;
class PlotReader;

using LogOpenMode = SessionLog::OpenMode;

class SerialLogging {
public:
    // log: the device session's log; confirm: the question Start asks of a file that exists; plot:
    // the plot window. All three outlive this.
    SerialLogging(SessionLog& log, TForm_Confirm_Ovrwr& confirm, TForm_Graph& plot);
    ~SerialLogging();
    SerialLogging(const SerialLogging&) = delete;
    SerialLogging& operator=(const SerialLogging&) = delete;

    // The toolbar's Start and Stop buttons, which show the logging state: Start is disabled
    // exactly while logging runs.
    void bindButtons(QAbstractButton* start, QAbstractButton* stop);

    void Button4_StartClick(TOpenDialog& dialog);
    void Button5_StopClick();
    // The program ends: logging that is on ends with it, its observer told as by Stop. A file that
    // fails to close is told on the debug output, since no box can be answered any more.
    void endLogging();

    // Where the plot makes its scratch copy of the chosen log: the program's own folder (the one
    // its settings file is in), or, given an empty folder (one this user cannot write), a
    // temporary folder of the plot's own. Until it is set, the current folder.
    void setPlotScratchFolder(const QString& folder);
    // The folder now; throws when the temporary folder cannot be made.
    QString plotScratchFolder();

    // The DAC plot of a chosen log file: the log is read on a worker and the plot window shown
    // when it is in (or the error box, when it cannot be plotted). The scratch copy is removed
    // once read.
    void Button6_PlotDacClick(TOpenDialog& dialog);
    // Whether a log is being read for the plot.
    bool plotReading() const;

private:
    void showLoggingOn(bool on);

    SessionLog& m_log;
    TForm_Confirm_Ovrwr& m_confirm;
    TForm_Graph& m_plot;
    QAbstractButton* m_startButton = nullptr;
    QAbstractButton* m_stopButton = nullptr;
    std::optional<QString> m_plotScratchFolder;
    std::unique_ptr<QTemporaryDir> m_temporaryScratchFolder;
    std::unique_ptr<PlotReader> m_reader;
};

}  // namespace orvanel
