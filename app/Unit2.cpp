/*
 * Lets the user change the serial port number, or point that number at a network port through a
 * second window that this one owns. Each show starts from the port in use; Submit passes the
 * chosen number to submitPort, and closing brings the toolbar back. The window is built disabled
 * and enables itself in FormShow.
 */
#include "app/Unit2.h"

#include "device/TQCCom32.h"
#include "platform/handler.h"

namespace orvanel {

TCOM_Port_Sel* COM_Port_Sel = nullptr;

TCOM_Port_Sel::TCOM_Port_Sel(TQCCom32& port, TForm& toolbar, QWidget* parent)
    : TForm(parent), m_port(port), m_toolbar(toolbar) {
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

    // Beside Submit, where the window has room: the number's port on the network.
    Button_Network = new QPushButton(QStringLiteral("Network..."), this);
    Button_Network->setObjectName(QStringLiteral("Button_Network"));
    Button_Network->setToolTip(QStringLiteral(
        "Makes this COM number lead to a port on the network (a terminal server, a recorder's share)."));
    place(Button_Network, 258, 68, 76, 17);
    setTabOrder(BitBtn1, Button_Network);
    NetworkPort = new TForm_NetworkPort(this);
    // Qt::Dialog is added to the flags it already has, so it is a window of its own although it
    // has a parent.
    NetworkPort->setWindowFlags(NetworkPort->windowFlags() | Qt::Dialog);
    // The number may lead to another device after a change there, so the device shown for it is
    // refreshed even though the number itself is the same.
    NetworkPort->onChanged = [this] { showPortDevice(controls); };
    onClick(Button_Network, this, [this] { Button_NetworkClick(); });
    setEnabled(false);
}

void TCOM_Port_Sel::FormShow() {
    if (!m_shownOnce) {
        m_shownOnce = true;
        centreOnScreen();
    }
    // Runs on every show, so a number that was entered but not submitted is dropped. The port is
    // held to 1 to 8: a port of 12 shows as 8, and 0 as 1.
    SpinEdit1_COMPort->setValue(qBound(1, m_port.Port(), 8));
    setEnabled(true);
}

void TCOM_Port_Sel::BitBtn1Click() {
    NetworkPort->hide();
    submitPort(this, m_port, m_toolbar,
               qBound(SpinEdit1_COMPort->MinValue, SpinEdit1_COMPort->Value(), SpinEdit1_COMPort->MaxValue));
}

void TCOM_Port_Sel::Button_NetworkClick() {
    // Takes the number now in the spin box, submitted or not, held to the box's own limits.
    NetworkPort->showFor(
        qBound(SpinEdit1_COMPort->MinValue, SpinEdit1_COMPort->Value(), SpinEdit1_COMPort->MaxValue));
}

void TCOM_Port_Sel::FormCloseQuery(bool& canClose) {
    // The network window is a separate window, so it is hidden here as well as on Submit and does
    // not stay behind alone.
    NetworkPort->hide();
    hide();
    bringToolbarBack(m_toolbar);
    canClose = true;
}

}  // namespace orvanel
