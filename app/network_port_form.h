#pragma once
// The window in which the user makes a COM number lead to a port on the network: its address
// (tcp://, rfc2217:// or tls://), the token of a recorder's share, and for TLS the certificate to
// trust. Opened by the port selection window's "Network..." button for the number shown there;
// saving keeps the mapping in the ports folder (device/port_names.h), and the port is opened
// there at the next Submit or Open, as a serial port would be. The token is never shown: a kept
// one is only said to be kept.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "platform/widgets.h"

namespace orvanel {

class TForm_NetworkPort : public TForm {
    Q_OBJECT
public:
    explicit TForm_NetworkPort(QWidget* parent = nullptr);

    // Shows the window for COM<number>, its fields filled from what is kept.
    void showFor(int number);
    int number() const { return m_number; }

    QLabel* Label_Instruction;
    QLineEdit* Edit_Address;
    QLabel* Label_Token;
    QLineEdit* Edit_Token;  // typed only: a kept token is never read back into it
    QCheckBox* CheckBox_ForgetToken;
    QLabel* Label_Certificate;
    QLineEdit* Edit_Certificate;
    QPushButton* Button_Browse;
    QLabel* Label_Error;
    QPushButton* Button_Save;
    QPushButton* Button_Serial;  // makes the number a serial port again
    QPushButton* Button_Cancel;

    void Button_SaveClick();
    void Button_SerialClick();
    void Button_BrowseClick();

    // Called after the mapping of number() was saved or removed.
    std::function<void()> onChanged;

private:
    int m_number = 1;
};

}  // namespace orvanel
