#include "app/Unit2.h"

#include "app/Orvanel_Tavelin_Main_Form.h"
#include "platform/handler.h"

namespace orvanel {

TCOM_Port_Sel* COM_Port_Sel = nullptr;

TCOM_Port_Sel::TCOM_Port_Sel(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("COM_Port_Sel"));
    setPalette(seedPalette());  // its colours were made for it, on a dark desktop too
    setWindowTitle(QStringLiteral("COM Port Select"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setClientSize(352, 102);
    controls = buildPortSelectControls(
        this, QStringLiteral("SpinEdit1_COMPort"),
        QStringLiteral("Please Select the PC Serial (COM) port to which the Orvanel System is connected."),
        QRect(27, 17, 310, 27));
    SpinEdit1_COMPort = controls.SpinEdit;
    BitBtn1 = controls.BitBtn1;
    onClick(BitBtn1, this, [this] { BitBtn1Click(); });
    setEnabled(false);
}

void TCOM_Port_Sel::FormShow() {
    if (!m_shownOnce) {
        m_shownOnce = true;
        centreOnScreen();
    }
    SpinEdit1_COMPort->setValue(qBound(1, Form1_Toolbar->QCCom321->Port(), 8));
    setEnabled(true);
}

void TCOM_Port_Sel::BitBtn1Click() {
    submitPort(this,
               qBound(SpinEdit1_COMPort->MinValue, SpinEdit1_COMPort->Value(), SpinEdit1_COMPort->MaxValue));
}

void TCOM_Port_Sel::FormCloseQuery(bool& canClose) {
    hide();
    bringToolbarBack();
    canClose = true;
}

}  // namespace orvanel
