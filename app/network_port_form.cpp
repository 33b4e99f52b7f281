/*
 * Lays out a small window at fixed positions and carries values between its fields and what is
 * kept for one COM number. showFor() picks the number and refills the fields; the Save and Serial
 * handlers act on that m_number, so showFor() has to come first. Both handlers change what is
 * kept, then clear the token field, hide the window and call onChanged, in that order, so a throw
 * while writing leaves the window up and onChanged uncalled.
 */
#include "app/network_port_form.h"

#include <QDir>

#include "device/device_format.h"
#include "device/network_address.h"
#include "device/port_names.h"
#include "platform/colors.h"
#include "platform/dialogs.h"
#include "platform/handler.h"

namespace orvanel {

// The tooltip of Edit_Address has "4800 8N1" as fixed text; a change of kBaud stops the build here
// until that text is changed too.
static_assert(device_format::kBaud == 4800, "the form says the speed a Telnet port is set to");

TForm_NetworkPort::TForm_NetworkPort(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Form_NetworkPort"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Keeps its port selection window from changing the number while it is up, without a modal loop.
    setWindowModality(Qt::WindowModal);
    // Rows are placed by hand: the widest end at x = 370 (10 + 360, or 295 + 75), which leaves a
    // margin of 10, and the buttons end at y = 190 of 196. A new row needs a greater height and
    // the rows below it moved.
    setClientSize(380, 196);
    setFont(uiFont(11));

    Label_Instruction = new QLabel(this);
    Label_Instruction->setObjectName(QStringLiteral("Label_Instruction"));
    Label_Instruction->setFont(uiFont(11, true));
    setPaletteColour(Label_Instruction, QPalette::WindowText, colors::clNavy);
    place(Label_Instruction, 10, 8, 360, 17);

    Edit_Address = new QLineEdit(this);
    Edit_Address->setObjectName(QStringLiteral("Edit_Address"));
    Edit_Address->setAccessibleName(QStringLiteral("Network address"));
    Edit_Address->setPlaceholderText(
        QStringLiteral("tcp://HOST:PORT, rfc2217://HOST:PORT or tls://HOST:PORT"));
    Edit_Address->setToolTip(QStringLiteral(
        "tcp:// for a terminal server's raw port or a recorder's share, rfc2217:// for a terminal server "
        "that speaks Telnet with the COM port option (set to 4800 8N1), tls:// for a recorder's share over "
        "TLS."));
    place(Edit_Address, 10, 28, 360, 22);

    Label_Token = new QLabel(QStringLiteral("Token of a recorder's share (to send commands):"), this);
    Label_Token->setObjectName(QStringLiteral("Label_Token"));
    place(Label_Token, 10, 56, 360, 15);
    Edit_Token = new QLineEdit(this);
    Edit_Token->setObjectName(QStringLiteral("Edit_Token"));
    Edit_Token->setAccessibleName(QStringLiteral("Share token"));
    Edit_Token->setEchoMode(QLineEdit::Password);
    Edit_Token->setToolTip(
        QStringLiteral("Kept in the ports folder where only you can read it, and never shown."));
    place(Edit_Token, 10, 72, 250, 22);
    CheckBox_ForgetToken = new QCheckBox(QStringLiteral("Forget it"), this);
    CheckBox_ForgetToken->setObjectName(QStringLiteral("CheckBox_ForgetToken"));
    place(CheckBox_ForgetToken, 270, 74, 100, 18);

    Label_Certificate =
        new QLabel(QStringLiteral("Certificate to trust (tls://; empty: the system's):"), this);
    Label_Certificate->setObjectName(QStringLiteral("Label_Certificate"));
    place(Label_Certificate, 10, 100, 360, 15);
    Edit_Certificate = new QLineEdit(this);
    Edit_Certificate->setObjectName(QStringLiteral("Edit_Certificate"));
    Edit_Certificate->setAccessibleName(QStringLiteral("Certificate file"));
    place(Edit_Certificate, 10, 116, 275, 22);
    Button_Browse = new QPushButton(QStringLiteral("Browse..."), this);
    Button_Browse->setObjectName(QStringLiteral("Button_Browse"));
    place(Button_Browse, 295, 116, 75, 22);

    Label_Error = new QLabel(this);
    Label_Error->setObjectName(QStringLiteral("Label_Error"));
    Label_Error->setWordWrap(true);
    setPaletteColour(Label_Error, QPalette::WindowText, colors::clRed);
    // The error text has the 26 pixels from y = 140 to 166, just above the buttons at 170; a
    // message that wraps to more than that is cut off.
    place(Label_Error, 10, 140, 360, 26);

    Button_Save = new QPushButton(QStringLiteral("Save"), this);
    Button_Save->setObjectName(QStringLiteral("Button_Save"));
    Button_Save->setAutoDefault(true);
    place(Button_Save, 10, 170, 75, 20);
    Button_Serial = new QPushButton(QStringLiteral("Serial Port"), this);
    Button_Serial->setObjectName(QStringLiteral("Button_Serial"));
    Button_Serial->setToolTip(
        QStringLiteral("Forgets the address and the token: the number is a serial port again."));
    place(Button_Serial, 95, 170, 90, 20);
    Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Button_Cancel->setObjectName(QStringLiteral("Button_Cancel"));
    place(Button_Cancel, 295, 170, 75, 20);
    DefaultButton = Button_Save;
    CancelButton = Button_Cancel;

    onClick(Button_Save, this, [this] { Button_SaveClick(); });
    onClick(Button_Serial, this, [this] { Button_SerialClick(); });
    onClick(Button_Browse, this, [this] { Button_BrowseClick(); });
    // Cancel writes nothing and does not call onChanged. What was typed is replaced at the next
    // showFor(), which sets each field anew.
    onClick(Button_Cancel, this, [this] { hide(); });
    // Each call puts its second widget right after its first, so the pairs have to be chained in
    // this order; a new field has to be linked in between its neighbours.
    setTabOrder(Edit_Address, Edit_Token);
    setTabOrder(Edit_Token, CheckBox_ForgetToken);
    setTabOrder(CheckBox_ForgetToken, Edit_Certificate);
    setTabOrder(Edit_Certificate, Button_Browse);
    setTabOrder(Button_Browse, Button_Save);
    setTabOrder(Button_Save, Button_Serial);
    setTabOrder(Button_Serial, Button_Cancel);
}

// Serves both a first opening and a call while the window is already up: the fields are refilled
// either way, but the window is only placed when it was hidden, so one the user has moved stays
// where it is.
void TForm_NetworkPort::showFor(int number) {
    m_number = number;
    setWindowTitle(QStringLiteral("COM%1 on the Network").arg(number));
    Label_Instruction->setText(QStringLiteral("COM%1 leads to this port on the network:").arg(number));
    QString error;
    // Without a mapping both fields become empty. The text the read leaves in error goes to
    // Label_Error below; when there is none, that also removes a message from an earlier number.
    const std::optional<NetworkMapping> mapping = readNetworkMapping(number, &error);
    Edit_Address->setText(mapping ? mapping->address : QString());
    Edit_Certificate->setText(mapping ? QDir::toNativeSeparators(mapping->certificateFile) : QString());
    Edit_Token->clear();
    // Only whether a token exists is asked for, to choose the placeholder and to enable the check
    // box when there is something to forget.
    const bool kept = hasToken(number);
    Edit_Token->setPlaceholderText(kept ? QStringLiteral("kept; type a new one to replace it")
                                        : QStringLiteral("none"));
    // A tick left from a cancelled edit would otherwise remove the token of the number shown now
    // at the next Save.
    CheckBox_ForgetToken->setChecked(false);
    CheckBox_ForgetToken->setEnabled(kept);
    Label_Error->setText(error);
    if (!isVisible()) {
        if (parentWidget()) {
            const QRect parent = parentWidget()->frameGeometry();
            // The frame geometry counts the title bar and borders. A parent frame with top 100 and
            // height 200 has bottom() 299, so this window starts at 303. It is moved before it is
            // shown, so that it does not appear elsewhere and jump.
            move(parent.left(), parent.bottom() + 4);
        }
        showAndRaise();
    } else {
        raise();
    }
    Edit_Address->setFocus();
    Edit_Address->selectAll();
}

// Both checks return before anything is written, so refused input leaves the kept mapping and
// token as they were, with the focus on the field to correct. What is kept is the address as
// parsed, not the characters typed.
void TForm_NetworkPort::Button_SaveClick() {
    QString why;
    const std::optional<NetworkAddress> address = parseNetworkAddress(Edit_Address->text(), &why);
    if (!address) {
        Label_Error->setText(why + QLatin1Char('.'));
        Edit_Address->setFocus();
        return;
    }
    // Spaces alone count as no certificate, which passes for each kind of address. Separators are
    // turned back from the native form that showFor() and Browse put in the field.
    const QString certificate = QDir::fromNativeSeparators(Edit_Certificate->text().trimmed());
    if (!certificate.isEmpty() && address->kind != NetworkAddress::Kind::Tls) {
        Label_Error->setText(QStringLiteral("A certificate is for tls:// only."));
        Edit_Certificate->setFocus();
        return;
    }
    // Failures to write throw, and the error box says them; the window stays up.
    writeNetworkMapping(m_number, {address->text(), certificate});
    // Removal comes before writing, so a tick together with a new token ends with the new one
    // kept. No tick and an empty field leave the kept token alone.
    if (CheckBox_ForgetToken->isChecked()) removeToken(m_number);
    if (!Edit_Token->text().isEmpty()) writeToken(m_number, Edit_Token->text().toUtf8());
    Edit_Token->clear();
    Label_Error->clear();
    hide();
    // Called last, when the new mapping can already be read back. An unset std::function would
    // throw if called, hence the test.
    if (onChanged) onChanged();
}

// Needs only m_number: the fields are not checked, so an address that Save would refuse does not
// stand in the way.
void TForm_NetworkPort::Button_SerialClick() {
    removeNetworkMapping(m_number);
    Edit_Token->clear();
    Label_Error->clear();
    hide();
    if (onChanged) onChanged();
}

// Fills in the field and nothing more; the choice is kept at Save. A cancelled dialog gives no
// path and leaves the field unchanged.
void TForm_NetworkPort::Button_BrowseClick() {
    OpenFileRequest request;
    request.title = QStringLiteral("Certificate to Trust");
    request.fileName = Edit_Certificate->text();
    request.filter = QStringLiteral("Certificates (*.pem *.crt *.cer);;All files (*)");
    if (const std::optional<QString> path = dialogs().openFile(request))
        Edit_Certificate->setText(QDir::toNativeSeparators(*path));
}

}  // namespace orvanel
