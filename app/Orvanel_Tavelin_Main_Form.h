#pragma once
// The main toolbar window: owns the serial port component and the two open-file dialogs, loads
// the settings file while it is created, opens the other windows, and saves the settings on Quit
// or when it is closed.
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "device/TQCCom32.h"
#include "platform/dialogs.h"
#include "platform/widgets.h"

namespace orvanel {

class SerialLogging;
class SettingsFile;
class TCOM_Port_Sel_Init;
class TForm_Stability;

class TForm1_Toolbar : public TForm {
    Q_OBJECT
public:
    // port: the program's port component; settings: the program's settings file, loaded while the
    // toolbar is made (or, where there is none, the first run's port window made). Both outlive
    // the toolbar.
    TForm1_Toolbar(TQCCom32* port, SettingsFile& settings);
    ~TForm1_Toolbar() override;

    // The windows the toolbar opens and whose places it saves, and the logging its Start, Stop and
    // Plot buttons work, made by the program after it.
    struct Windows {
        TForm* monitor = nullptr;
        TForm* control = nullptr;
        TForm* statistics = nullptr;
        TForm* portSelection = nullptr;
        TForm* about = nullptr;
        SerialLogging* logging = nullptr;
    };
    void setWindows(const Windows& windows) { m_windows = windows; }
    // The Stability window, made on first use, owned by the toolbar.
    TForm_Stability* stabilityWindow();
    // The first run's port window while it is up (no settings file at start, no port chosen
    // yet), else null.
    TCOM_Port_Sel_Init* firstRunPortWindow() const;

    TQCCom32* QCCom321;  // the program's port component
    TOpenDialog OpenDialog1_Confirm;
    TOpenDialog OpenDialog1_Graph;

    QGroupBox* GroupBox4;          // "COM Port": Config
    QPushButton* Button1_Config;   // the COM port window; off while the monitor or control is shown
    QGroupBox* GroupBox1;          // "Orvanel": Monitor, Statistics, Control
    QPushButton* Button2_Monitor;  // shows the monitor window
    QPushButton* Button_Stats;     // shows the statistics window
    QPushButton* Button3_Control;  // shows the monitor, then the control window
    QGroupBox* GroupBox2;          // "Serial Port Logging": Start, Stop, Plot
    QPushButton* Button4_Start;    // starts logging; logging is on exactly while it is disabled
    QPushButton* Button5_Stop;     // stops logging
    QPushButton* Button6_PlotDac;  // the DAC plot of a log; its context menu: the stability analysis
    QPushButton* BitBtn1;          // "Quit": saves the settings file and ends the program
    QLabel* Hints;                 // the caption of CheckBox1
    QCheckBox* CheckBox1;          // switches the hints of every window on and off
    QToolButton* About_Button;     // the logo: opens the About window
    // Above Quit, where the toolbar has room: the windows beside the seed's own (the trends, the
    // event log, the period summary, the frequency stability), each also reached by its shortcut
    // or a button's context menu.
    QToolButton* Button_Windows;
    QMenu* WindowsMenu;
    QAction* StabilityAction;  // Frequency Stability..., also in the Plot button's context menu

    // Quit: save the settings file, then end the program. A failed save is said with the choice to
    // end all the same or to go on.
    void BitBtn1Click();
    // Writes the nine settings values from the windows' current places and Port.
    void saveSettings();
    // Saves the settings; where that fails, says why and asks whether to end without them (true:
    // end).
    bool saveSettingsOrAsk();

protected:
    void FormCloseQuery(bool& canClose) override;

private:
    void FormCreate();
    void Button1_ConfigClick();
    void Button2_MonitorClick();
    void Button3_ControlClick();
    void Button_StatsClick();
    void About_ButtonClick();
    void CheckBox1Click();

    SettingsFile& m_settings;
    Windows m_windows;
    QPointer<TForm_Stability> m_stability;
    QPointer<TCOM_Port_Sel_Init> m_firstRunPortWindow;
};

extern TForm1_Toolbar* Form1_Toolbar;

}  // namespace orvanel
