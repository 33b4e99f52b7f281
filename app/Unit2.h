#pragma once
// The port selection window opened by the toolbar's Config button.
#include "app/port_select.h"

namespace orvanel {

class TCOM_Port_Sel : public TForm {
    Q_OBJECT
public:
    explicit TCOM_Port_Sel(QWidget* parent = nullptr);
    PortSelectControls controls;
    TSpinEdit* SpinEdit1_COMPort;
    QPushButton* BitBtn1;

    void BitBtn1Click();

protected:
    void FormShow() override;  // COM_Port_Sel_Show
    void FormCloseQuery(bool& canClose) override;

private:
    bool m_shownOnce = false;
};

extern TCOM_Port_Sel* COM_Port_Sel;

}  // namespace orvanel
