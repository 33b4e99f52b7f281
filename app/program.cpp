#include "app/program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <optional>

#include "app/About_Form.h"
#include "app/COM_Port_Select_Init.h"
#include "app/Orvanel_Tavelin_Main_Form.h"
#include "app/Unit2.h"
#include "app/desktop_alerts.h"
#include "app/device_session.h"
#include "app/kept_history.h"
#include "app/live_views.h"
#include "app/recorder_views.h"
#include "app/settings_file.h"
#include "app/window_places.h"
#include "app/working_folder.h"
#include "control/Control.h"
#include "device/TQCCom32.h"
#include "device/report_lines.h"
#include "logging/Graph.h"
#include "logging/Overwrite_Confirm.h"
#include "logging/serial_log.h"
#include "monitor/Stats.h"
#include "monitor/Terminal.h"
#include "platform/application.h"
#include "platform/errors.h"
#include "platform/file_access.h"
#include "platform/handler.h"
#include "platform/signal_watch.h"
#include "readings/trend_history.h"
#include "records/event_history.h"

namespace orvanel {

namespace {
// What the program may write in its folder: a file made there, and each file it keeps.
struct FolderAccess {
    std::optional<QString> folderProblem, settingsProblem, trendsProblem, eventsProblem, placesProblem;

    // One message for all the files that cannot be kept, or empty.
    QString message(const QString& folder) const {
        QStringList notKept, reasons;
        const auto look = [&](const std::optional<QString>& problem, const QString& file,
                              const QString& what) {
            if (!problem) return;
            notKept << QStringLiteral("%1 (%2)").arg(what, file);
            if (!folderProblem)
                reasons << QStringLiteral("cannot write %1: %2")
                               .arg(QDir::toNativeSeparators(QDir(folder).filePath(file)), *problem);
        };
        look(settingsProblem, SettingsFile::kFileName, QStringLiteral("the settings"));
        look(trendsProblem, TrendHistory::kFileName, QStringLiteral("the trends"));
        look(eventsProblem, EventHistory::kFileName, QStringLiteral("the events"));
        look(placesProblem, WindowPlaces::kFileName, QStringLiteral("the places of the windows"));
        if (notKept.isEmpty()) return {};
        QString text = folderProblem
                           ? QStringLiteral("Orvanel Tavelin cannot write in the folder it works in, %1: %2.")
                                 .arg(QDir::toNativeSeparators(folder), *folderProblem)
                           : QStringLiteral("Orvanel Tavelin %1.").arg(reasons.join(QStringLiteral("; ")));
        text += QStringLiteral("\n\nNot kept there in this run: %1.").arg(notKept.join(QStringLiteral(", ")));
        if (settingsProblem) text += QStringLiteral(" Quit ends without saving the settings.");
        text += QStringLiteral(
            "\n\nTo keep them, start Orvanel Tavelin in a folder you may write, or with --folder DIR.");
        return text;
    }
};

FolderAccess lookAtFolder(const QString& folder) {
    FolderAccess access;
    const QDir dir(folder);
    access.folderProblem = folderWriteProblem(folder);
    access.settingsProblem = fileWriteProblem(dir.filePath(SettingsFile::kFileName));
    access.trendsProblem = fileWriteProblem(dir.filePath(TrendHistory::kFileName));
    access.eventsProblem = fileWriteProblem(dir.filePath(EventHistory::kFileName));
    access.placesProblem = fileWriteProblem(dir.filePath(WindowPlaces::kFileName));
    return access;
}
}  // namespace

Program::Program(std::unique_ptr<SerialBackend> backend, TChartfx* plotChart) {
    // The device's session first: the windows that show it go before it.
    m_session = std::make_unique<DeviceSession>(DeviceSession::Clocks{}, std::move(backend));
    // The port component on the session's link, which the toolbar holds as QCCom321.
    m_port = std::make_unique<TQCCom32>(m_session->link());
    TQCCom32* port = m_port.get();
    auto* toolbar = new TForm1_Toolbar(port, m_settings);
    m_toolbar = std::make_unique<Owned<TForm1_Toolbar>>(Form1_Toolbar, toolbar);
    // What the session writes opens a closed port through the component, with its "Warning" box.
    m_session->setPortOpener([port] { return port->Open(); });
    DeviceSession* session = m_session.get();
    auto* monitor = new TForm_Terminal(*this, port, *session);
    m_monitor = std::make_unique<Owned<TForm_Terminal>>(Form_Terminal, monitor);
    auto* control =
        new TForm4_Control(*this, [session](const QByteArray& command) { return session->send(command); });
    m_control = std::make_unique<Owned<TForm4_Control>>(Form4_Control, control);
    // The control window shows what the receive cycle reads, at its place in a line's handling.
    QObject::connect(session, &DeviceSession::fllOperationRead, control, &TForm4_Control::showFllOperation);
    QObject::connect(session, &DeviceSession::dacValueRead, control, &TForm4_Control::showDac);
    session->setParameterView([control](const ParameterLine& line) { control->showParameters(line); });
    m_plot = std::make_unique<Owned<TForm_Graph>>(Form_Graph, new TForm_Graph(nullptr, plotChart));
    auto* statistics = new TStats_Form(*this, session->statistics());
    m_statistics = std::make_unique<Owned<TStats_Form>>(Stats_Form, statistics);
    m_about = std::make_unique<Owned<TForm3_About>>(Form3_About, new TForm3_About());
    m_confirmation = std::make_unique<Owned<TForm_Confirm_Ovrwr>>(Form_Confirm_Ovrwr,
                                                                  new TForm_Confirm_Ovrwr(session->log()));
    m_portSelection =
        std::make_unique<Owned<TCOM_Port_Sel>>(COM_Port_Sel, new TCOM_Port_Sel(*port, *toolbar));
    m_logging = std::make_unique<SerialLogging>(session->log(), *m_confirmation->get(), *m_plot->get());
    m_logging->bindButtons(toolbar->Button4_Start, toolbar->Button5_Stop);
    toolbar->setWindows(
        {monitor, control, statistics, m_portSelection->get(), m_about->get(), m_logging.get()});
    const QString folder = QFileInfo(m_settings.path()).absolutePath();
    const FolderAccess access = lookAtFolder(folder);
    m_logging->setPlotScratchFolder(access.folderProblem ? QString() : folder);
    m_liveViews = std::make_unique<LiveViews>(
        *m_session, LiveViews::Windows{*toolbar, *monitor, *control, *statistics, *m_plot->get()}, folder);
    // The device's trends and events of earlier runs, before its first line; recorders' CSV files.
    m_keptHistory = std::make_unique<KeptHistory>(
        *m_liveViews, folder, KeptFilesWritable{!access.trendsProblem, !access.eventsProblem});
    // A folder this user may not write (a zip unpacked under Program Files, a share): said once,
    // when the windows are up, for every file the program keeps there.
    if (const QString said = access.message(folder); !said.isEmpty())
        QTimer::singleShot(0, toolbar, [said] { reportError(said); });
    // The end of the desktop session (a logoff, a shutdown) saves the settings as Quit does, and
    // from then on nothing waits on a box.
    QObject::connect(
        qApp, &QGuiApplication::commitDataRequest, toolbar, [this] { endSession(); }, Qt::DirectConnection);
    m_recorderViews = std::make_unique<RecorderViews>(*m_liveViews);
    QObject::connect(m_liveViews.get(), &LiveViews::recorderCsvChosen, m_recorderViews.get(),
                     [this](const QString& path) { openRecorderCsv(path); });
    m_desktopAlerts = std::make_unique<DesktopAlerts>(folder, *m_session, *toolbar, *monitor);
    // The event log keeps the silences the alerts watch for, notified or not.
    QObject::connect(m_desktopAlerts.get(), &DesktopAlerts::silenceChanged, &m_session->events(),
                     &EventLog::silence);
}

void Program::openRecorderCsv(const QString& path) {
    m_recorderViews->open(path);
}

Program::~Program() {
    m_endSignals.reset();
    // Logging ends with the program, and the event log says so while it is still there.
    m_logging->endLogging();
    // The first-run port window, when the program ends while it is up; then the members in the
    // reverse order of creation.
    delete (*m_toolbar)->firstRunPortWindow();
    // The kept history after the events of the end, and before what might wait for a thread (a
    // recorder's file on a share that went away), so that the end's lines are on the disk first.
    m_keptHistory.reset();
    m_desktopAlerts.reset();
    m_recorderViews.reset();
    m_liveViews.reset();
    m_session->setParameterView({});
    m_logging.reset();
    m_portSelection.reset();
    m_confirmation.reset();
    m_about.reset();
    m_statistics.reset();
    m_plot.reset();
    m_control.reset();
    m_monitor.reset();
    m_toolbar.reset();
    m_session->setPortOpener({});
    m_port.reset();
    m_session.reset();
}

std::unique_ptr<SignalWatch> Program::signalWatch() {
    std::vector<int> watched = endSignals();
    if (bringForwardSignal() != 0) watched.push_back(bringForwardSignal());
    return std::make_unique<SignalWatch>(watched);
}

void Program::endOnSignals(std::unique_ptr<SignalWatch> watch) {
    m_endSignals = std::move(watch);
    QObject::connect(m_endSignals.get(), &SignalWatch::received, m_endSignals.get(), [this](int signal) {
        if (signal == bringForwardSignal())
            bringToFront();
        else
            endFromOutside();
    });
}

// A second start in this folder asked for this program: its main window comes to the front, as
// far as the desktop allows a program to take the front itself.
void Program::bringToFront() {
    TCOM_Port_Sel_Init* firstRun = (*m_toolbar)->firstRunPortWindow();
    QWidget* window = firstRun ? static_cast<QWidget*>(firstRun) : static_cast<QWidget*>(m_toolbar->get());
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

// The desktop session ends: the settings saved as Quit saves them, a failure told on the standard
// error (nobody is there to answer a box), and nothing waits on one from then on.
void Program::endSession() {
    if (sessionEnding()) return;
    setSessionEnding();
    saveSettingsWithoutABox();
}

// As Quit: the settings saved, then the end. It ends whatever happens, since nobody may be there
// to answer a box: a save that fails is told on the standard error, and while the toolbar is
// disabled by a port window the program still ends. A first run whose port has not been chosen
// ends without a settings file, so that the next start asks for the port again.
void Program::endFromOutside() {
    saveSettingsWithoutABox();
    requestTermination();
}

// The settings saved as Quit saves them, unless a first run's port has not been chosen yet; a
// failure is told on the standard error.
void Program::saveSettingsWithoutABox() {
    if ((*m_toolbar)->firstRunPortWindow()) return;
    try {
        (*m_toolbar)->saveSettings();
    } catch (const Error& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(errorBoxText(e.message())));
    }
}

void Program::showMainWindow() {
    if (TCOM_Port_Sel_Init* firstRun = (*m_toolbar)->firstRunPortWindow())
        firstRun->show();
    else
        (*m_toolbar)->show();
}

// If the settings file exists in the current directory now, the window's top edge from its top
// slot, then its left edge from its left slot. A slot that does not convert (the load stopped
// early, or the file appeared after start-up) leaves that edge alone. A place that would leave the
// window partly off the screens (one saved on a screen that is gone, or on a screen scaled since)
// is moved just far enough that the window is whole on the screen it is most on, where it fits.
void Program::placeFromSettings(TForm& form, int leftSlot, int topSlot) {
    if (!SettingsFile::existsInCurrentDir()) return;
    QPoint corner = form.pos();
    if (const auto top = m_settings.slotValue(topSlot)) corner.setY(*top);
    if (const auto left = m_settings.slotValue(leftSlot)) corner.setX(*left);
    form.moveFrameTo(WindowPlaces::onScreen(form, corner, m_toolbar->get()));
}

// The port can be changed only while neither the monitor nor the control window is shown.
void Program::portWindowShown() {
    (*m_toolbar)->Button1_Config->setEnabled(false);
}

void Program::portWindowClosed() {
    if (!(*m_monitor)->isVisible() && !(*m_control)->isVisible())
        (*m_toolbar)->Button1_Config->setEnabled(true);
}

}  // namespace orvanel
