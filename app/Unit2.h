#pragma once
// The port selection window opened by the toolbar's Config button.
#include "app/network_port_form.h"
#include "app/port_select.h"

namespace orvanel {

class TCOM_Port_Sel : public TForm {
    Q_OBJECT
public:
    // port: the program's port component; toolbar: brought back once the port is chosen. Both
    // outlive the window.
    TCOM_Port_Sel(TQCCom32& port, TForm& toolbar, QWidget* parent = nullptr);
    PortSelectControls controls;   // the instruction, "COM:" and the device the number resolves to
    TSpinEdit* SpinEdit1_COMPort;  // the COM port number, 1 to 8
    QPushButton* BitBtn1;          // "Submit"
    QPushButton* Button_Network;   // "Network...": the number leads to a port on the network
    TForm_NetworkPort* NetworkPort;

    void BitBtn1Click();
    void Button_NetworkClick();

protected:
    void FormShow() override;  // COM_Port_Sel_Show
    void FormCloseQuery(bool& canClose) override;

private:
    TQCCom32& m_port;
    TForm& m_toolbar;
    bool m_shownOnce = false;
};

extern TCOM_Port_Sel* COM_Port_Sel;

}  // namespace orvanel
