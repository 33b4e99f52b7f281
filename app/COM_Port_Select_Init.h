#pragma once
// The first-run port window: created by the toolbar when there is no settings file. It is the
// main window of a first run and refuses to close; closing it destroys it instead (the toolbar
// tells whether it is up: TForm1_Toolbar::firstRunPortWindow).
#include "app/port_select.h"

namespace orvanel {

class TCOM_Port_Sel_Init : public TForm {
    Q_OBJECT
public:
    // port: the program's port component; toolbar: brought back once the port is chosen. Both
    // outlive the window.
    TCOM_Port_Sel_Init(TQCCom32& port, TForm& toolbar, QWidget* parent = nullptr);
    // Whether it was closed (and is about to go).
    bool closed() const { return m_closed; }
    PortSelectControls controls;   // the instruction, "COM:" and the device the number resolves to
    TSpinEdit* SpinEdit2_COMPort;  // the COM port number, 1 to 8
    QPushButton* BitBtn1;          // "Submit"

    void BitBtn1Click();

protected:
    void FormCloseQuery(bool& canClose) override;  // COM_Port_Init_CloseQuery

private:
    TQCCom32& m_port;
    TForm& m_toolbar;
    bool m_closed = false;
};

}  // namespace orvanel
