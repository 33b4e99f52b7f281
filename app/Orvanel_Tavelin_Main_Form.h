#pragma once
// The main toolbar window: owns the serial port component and the two open-file dialogs, loads
// the settings file while it is created, opens the other windows, and saves the settings on Quit
// or when it is closed.
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QToolButton>

#include "device/TQCCom32.h"
#include "platform/dialogs.h"
#include "platform/widgets.h"

namespace orvanel {

class TForm1_Toolbar : public TForm {
    Q_OBJECT
public:
    // backend: the serial driver below QCCom321 (tests may give their own).
    explicit TForm1_Toolbar(std::unique_ptr<SerialBackend> backend = makeQtSerialBackend());
    ~TForm1_Toolbar() override;

    TQCCom32* QCCom321;
    TOpenDialog OpenDialog1_Confirm;
    TOpenDialog OpenDialog1_Graph;

    QGroupBox* GroupBox4;
    QPushButton* Button1_Config;
    QGroupBox* GroupBox1;
    QPushButton* Button2_Monitor;
    QPushButton* Button_Stats;
    QPushButton* Button3_Control;
    QGroupBox* GroupBox2;
    QPushButton* Button4_Start;
    QPushButton* Button5_Stop;
    QPushButton* Button6_PlotDac;
    QPushButton* BitBtn1;
    QLabel* Hints;
    QCheckBox* CheckBox1;
    QToolButton* About_Button;

    // Quit: save the settings file, then end the program. A failed save ends nothing.
    void BitBtn1Click();
    // Writes the nine settings values from the windows' current places and Port.
    void saveSettings();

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
};

extern TForm1_Toolbar* Form1_Toolbar;

}  // namespace orvanel
