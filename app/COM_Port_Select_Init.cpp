/*
 * Asks for the serial port number when there are no settings yet, in a window that is used once.
 * Submit passes the number to submitPort; a close request hides the window, schedules its deletion
 * and brings the toolbar back. It is built disabled, and the toolbar enables it after showing it.
 */
#include "app/COM_Port_Select_Init.h"

#include "platform/handler.h"

namespace orvanel {

TCOM_Port_Sel_Init::TCOM_Port_Sel_Init(TQCCom32& port, TForm& toolbar, QWidget* parent)
    : TForm(parent), m_port(port), m_toolbar(toolbar) {
    setObjectName(QStringLiteral("COM_Port_Sel_Init"));
    setPalette(seedPalette());  // its colours were made for it, on a dark desktop too
    setWindowTitle(QStringLiteral("COM Port Select"));
    setOuterSize(QSize(356, 125));
    controls = buildPortSelectControls(
        this, QStringLiteral("SpinEdit2_COMPort"),
        QStringLiteral(
            "This appears to be the first time that you run Orvanel_Tavelin. Please Select the PC Serial "
            "(COM) port to which the Orvanel System is connected."),
        QRect(25, 9, 310, 45));
    SpinEdit2_COMPort = controls.SpinEdit;
    BitBtn1 = controls.BitBtn1;
    onClick(BitBtn1, this, [this] { BitBtn1Click(); });
    centreOnScreen();
    setEnabled(false);
}

void TCOM_Port_Sel_Init::BitBtn1Click() {
    submitPort(this, m_port, m_toolbar,
               qBound(SpinEdit2_COMPort->MinValue, SpinEdit2_COMPort->Value(), SpinEdit2_COMPort->MaxValue));
}

void TCOM_Port_Sel_Init::FormCloseQuery(bool& canClose) {
    hide();
    // Set before the deletion, which waits for the event loop: until then the toolbar's pointer is
    // still non-null, and this flag is what tells it the window is finished.
    m_closed = true;
    deleteLater();
    bringToolbarBack(m_toolbar);
    canClose = false;
}

}  // namespace orvanel
