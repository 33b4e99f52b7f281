#pragma once
// The control window: changes the FLL's modes and parameters, tunes the DAC by hand while the FLL
// is disabled, clears the alarm latch and the timestamp counter, and asks for the parameters. It
// keeps no copy of the device's state: what the monitor's receive cycle reads from the device is
// shown in its controls (the program wires the one to the other).
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <functional>

#include "platform/widgets.h"

namespace orvanel {

class ParameterLine;
class WindowShell;

class TForm4_Control : public TForm {
    Q_OBJECT
public:
    // Writes a command to the device; whether the port took it.
    using Send = std::function<bool(const QByteArray& command)>;
    // shell: the program around the window (its place, the toolbar's Config button), which
    // outlives it. send: through the device session, which says each command in its event log.
    TForm4_Control(WindowShell& shell, Send send, QWidget* parent = nullptr);

    QGroupBox* GroupBox1;      // frames the parameter edits and the clear buttons
    TRadioGroup* RadioGroup1;  // FLL operation
    TRadioGroup* RadioGroup2;  // sampling mode (M)
    TRadioGroup* RadioGroup3;  // tuning slope (X)
    TRadioGroup* RadioGroup4;  // output control (O)
    TKeyEdit* Edit1_S;
    TKeyEdit* Edit5_F;
    TKeyEdit* Edit6_L;
    TKeyEdit* Edit3_H;
    TKeyEdit* Edit2_W;
    TKeyEdit* Edit7_N;
    TKeyEdit* Edit1_DAC;   // coarse scale, 0 to 1023
    QPushButton* Button2;  // clear the alarm latch
    QPushButton* Button3;  // clear the timestamp counter
    QPushButton* Button1;  // parameter read back
    QLabel* StaticText1;   // "Avg. Sample Size (S)"
    QLabel* StaticText3;   // "Coarse/Fine Adj. Thres. (F)"
    QLabel* StaticText4;   // "Lock Limit (L)"
    QLabel* StaticText5;   // "Holdover Limit (H)"
    QLabel* StaticText6;   // "Holdover Counter Limit (W)"
    QLabel* StaticText2;   // "Freq. Chg. Neg. Thres. (N)"
    QLabel* StaticText10;  // "DAC Value (Coarse)"
    QLabel* StaticText11;  // "Alarm Latch"
    QLabel* StaticText9;   // "Timestamp Counter"

    // The radio groups' click handlers; the receive cycle detaches and restores them.
    void RadioGroup1Click();
    void RadioGroup2Click();
    void RadioGroup3Click();
    void RadioGroup4Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Edit1_S_Keypressed(QChar& key);
    void Edit5_F_Keypressed(QChar& key);
    void Edit6_L_Keypressed(QChar& key);
    void Edit3_H_Keypressed(QChar& key);
    void Edit2_W_Keypressed(QChar& key);
    void Edit7_N_Keypressed(QChar& key);
    void Edit1_DAC_Keypressed(QChar& key);

    void Form_Show();
    void Control_Close();

    // What the receive cycle read: the FLL operation of a status line (0 enabled, 1 disabled, -1
    // unknown: the selection stays), its DAC value, and a parameter report line. Set with the
    // radio groups' handlers detached, so that nothing is sent back.
    void showFllOperation(int selection);
    void showDac(int dac);
    void showParameters(const ParameterLine& line);

protected:
    void FormShow() override { Form_Show(); }
    void FormClose() override { Control_Close(); }

private:
    // Writes a command to the port at once (held while a showing's read-back request is due);
    // nothing waits for an answer.
    void send(const QByteArray& command, bool readBackDue = false);
    // Enter in a parameter edit: the command when 1 <= value < bound, else the short read-back.
    void parameterEnter(TKeyEdit* edit, char letter, int bound, int digits);

    WindowShell& m_shell;
    Send m_send;
    // The read-back requests of showings whose 500 ms have not run out yet, and the commands the
    // user gave meanwhile: they follow the request, as they did when the wait blocked.
    int m_readBacksDue = 0;
    QList<QByteArray> m_held;
};

extern TForm4_Control* Form4_Control;

}  // namespace orvanel
