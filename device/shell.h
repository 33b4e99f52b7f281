#pragma once
// The objects of the toolbar window that the windows below it reach: the serial port component it
// owns and the buttons whose state the other windows follow. The toolbar sets them at creation and
// they live until the program ends.
class QAbstractButton;
class QWidget;

namespace orvanel {
class TForm;
class TQCCom32;
}  // namespace orvanel

namespace orvanel::shell {

extern TQCCom32* QCCom321;
extern QAbstractButton* Button1_Config;  // disabled while the monitor or the control window is shown
extern QAbstractButton* Button4_Start;   // logging is on exactly while it is disabled
extern QAbstractButton* Button5_Stop;
extern QWidget* Form_Terminal;  // the monitor window
extern QWidget* Form4_Control;  // the control window

// Config is enabled again when the last of the monitor and control windows is closed.
void enableConfigIfMonitorAndControlHidden();

// A window's show handling: if the settings file exists in the current directory now, the
// window's top edge from its top slot, then its left edge from its left slot. A slot that does not
// convert (the load stopped early, or the file appeared after start-up) leaves that edge alone.
void applySettingsPosition(TForm& form, int leftSlot, int topSlot);

}  // namespace orvanel::shell
