#pragma once
// The program's windows, created hidden in their fixed order at start-up and destroyed at exit, and
// what joins them: the settings file's places and the toolbar's Config button for the windows
// below the toolbar, and the device session, whose receive cycle the windows observe and send
// through.
#include <memory>

#include "app/settings_file.h"
#include "device/serial_backend.h"
#include "platform/window_shell.h"

namespace orvanel {

class KeptHistory;
class DesktopAlerts;
class DeviceSession;
class LiveViews;
class RecorderViews;
class SerialLogging;
class SignalWatch;
class TChartfx;
class TCOM_Port_Sel;
class TForm1_Toolbar;
class TForm3_About;
class TForm4_Control;
class TForm_Confirm_Ovrwr;
class TForm_Graph;
class TForm_Terminal;
class TQCCom32;
class TStats_Form;

class Program : private WindowShell {
public:
    // Creates the eight windows; the toolbar's creation loads the settings file or starts a first
    // run. backend: the serial driver below the port component; plotChart: the plot window's chart
    // component, null for its own (tests may give theirs).
    explicit Program(std::unique_ptr<SerialBackend> backend = makeQtSerialBackend(),
                     TChartfx* plotChart = nullptr);
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Makes the main window visible, as the event loop does when it starts: the first-run port
    // window in a first run, else the toolbar.
    void showMainWindow();

    // The device this program serves: its statistics, trend store and event log.
    DeviceSession& session() { return *m_session; }
    // The settings file, loaded when the toolbar is made.
    SettingsFile& settings() { return m_settings; }
    // Start, Stop and Plot of the session's log.
    SerialLogging& logging() { return *m_logging; }
    // The trends and events windows of this run.
    LiveViews& liveViews() { return *m_liveViews; }
    // The trends and the event log kept across runs, and the recorders' CSV files opened.
    KeptHistory& keptHistory() { return *m_keptHistory; }
    RecorderViews& recorderViews() { return *m_recorderViews; }
    // Opens a recorder's CSV in a trends window of its own, followed as the recorder writes it.
    void openRecorderCsv(const QString& path);
    // The tray icon and the desktop notifications.
    DesktopAlerts& desktopAlerts() { return *m_desktopAlerts; }

    // From now on a signal to end (a session logging out, a system shutting down, Ctrl-C or the
    // closed terminal it was started from) ends the program as Quit does, from the event loop; and
    // a second start in this folder brings this program to the front (working_folder.h). The
    // watch may be made before the program (signalWatch()), so that a signal that comes while the
    // windows are made waits for the event loop instead of ending the process at once.
    static std::unique_ptr<SignalWatch> signalWatch();
    void endOnSignals(std::unique_ptr<SignalWatch> watch);
    // The desktop session ends (a logoff, a shutdown; Qt's commitDataRequest): the settings saved
    // as Quit saves them, a failure told on the standard error, and from then on nothing waits on
    // a box, so that the session's end never waits for this program.
    void endSession();

private:
    // A window the program owns. Its seed's name (a global reference, which the program itself
    // does not read) is set when the window is made and cleared before the window goes.
    template <class Window>
    class Owned {
    public:
        Owned(Window*& global, Window* window) : m_global(global), m_window(window) { m_global = window; }
        ~Owned() {
            m_global = nullptr;
            m_window.reset();
        }
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
        Window* get() const { return m_window.get(); }
        Window* operator->() const { return m_window.get(); }

    private:
        Window*& m_global;
        std::unique_ptr<Window> m_window;
    };

    void endFromOutside();
    void saveSettingsWithoutABox();
    void bringToFront();

    void placeFromSettings(TForm& form, int leftSlot, int topSlot) override;
    void portWindowShown() override;
    void portWindowClosed() override;

    // In the order of creation, so that they are destroyed in the reverse order: the session
    // after every window and the port component on its link, the toolbar last of the windows.
    SettingsFile m_settings;
    std::unique_ptr<DeviceSession> m_session;
    std::unique_ptr<TQCCom32> m_port;
    std::unique_ptr<Owned<TForm1_Toolbar>> m_toolbar;
    std::unique_ptr<Owned<TForm_Terminal>> m_monitor;
    std::unique_ptr<Owned<TForm4_Control>> m_control;
    std::unique_ptr<Owned<TForm_Graph>> m_plot;
    std::unique_ptr<Owned<TStats_Form>> m_statistics;
    std::unique_ptr<Owned<TForm3_About>> m_about;
    std::unique_ptr<Owned<TForm_Confirm_Ovrwr>> m_confirmation;
    std::unique_ptr<Owned<TCOM_Port_Sel>> m_portSelection;
    std::unique_ptr<SerialLogging> m_logging;
    std::unique_ptr<LiveViews> m_liveViews;
    std::unique_ptr<KeptHistory> m_keptHistory;
    std::unique_ptr<RecorderViews> m_recorderViews;
    std::unique_ptr<SignalWatch> m_endSignals;
    std::unique_ptr<DesktopAlerts> m_desktopAlerts;
};

}  // namespace orvanel
