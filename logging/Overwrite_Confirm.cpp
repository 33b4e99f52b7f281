/*
 * Puts the choice to overwrite, append or cancel to the user when a log file already exists. The
 * constructor builds the window and ties each button to its click method through runHandler.
 * Overwrite and Append hide the window and then open the session log in the matching mode, while
 * Cancel only hides it and leaves the log untouched. No result is returned to whoever shows the
 * window: the choice takes effect on the log itself.
 */
#include "logging/Overwrite_Confirm.h"

#include "platform/colors.h"
#include "platform/handler.h"
#include "records/session_log.h"

namespace orvanel {

// Starts null, and the constructor does not set it, so it must be assigned before use.
TForm_Confirm_Ovrwr* Form_Confirm_Ovrwr = nullptr;

namespace {
// The buttons share one row and size, so only left varies: 8, 88 and 168 leave gaps of 15 between
// them and a margin of 8 at the right of the 241 wide window.
QPushButton* button(const QString& name, const QString& caption, const QString& hint, const QColor& text,
                    QWidget* parent, int left) {
    QPushButton* b = pushButton(name, caption, hint, parent, left, 44, 65, 25);
    setTextColour(b, QPalette::ButtonText, text);
    return b;
}
}  // namespace

TForm_Confirm_Ovrwr::TForm_Confirm_Ovrwr(SessionLog& log, QWidget* parent) : TForm(parent), m_log(log) {
    setObjectName(QStringLiteral("Form_Confirm_Ovrwr"));
    setPalette(seedPalette());  // its colours were made for it, on a dark desktop too
    setWindowTitle(QStringLiteral("Open Log File..."));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setClientSize(241, 85);
    setFont(uiFont(11));

    Label1 = new QLabel(QStringLiteral("File Exists!"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(uiFont(13, true));
    Label1->setAlignment(Qt::AlignCenter);
    place(Label1, 8, 12, 225, 20);

    Button1_Overwrite = button(QStringLiteral("Button1_Overwrite"), QStringLiteral("Overwrite"),
                               QStringLiteral("Will erase/overwrite existing file"), colors::clTeal, this, 8);
    // Takes its text colour from the window's palette, so setPalette has to come before this.
    Button2_Append = button(QStringLiteral("Button2_Append"), QStringLiteral("Append"),
                            QStringLiteral("Will append to existing file."),
                            palette().color(QPalette::ButtonText), this, 88);
    Button_Cancel = button(QStringLiteral("Button_Cancel"), QStringLiteral("Cancel"),
                           QStringLiteral("Will cancel logging start."), colors::clRed, this, 168);
    Button_Cancel->setDefault(true);
    DefaultButton = Button_Cancel;
    CancelButton = Button_Cancel;
    setTabOrder(Button1_Overwrite, Button2_Append);
    setTabOrder(Button2_Append, Button_Cancel);

    connect(Button1_Overwrite, &QPushButton::clicked, this,
            [this] { runHandler([this] { Button_OverwriteClick(); }); });
    connect(Button2_Append, &QPushButton::clicked, this,
            [this] { runHandler([this] { Button_AppendClick(); }); });
    connect(Button_Cancel, &QPushButton::clicked, this,
            [this] { runHandler([this] { Button_CancelClick(); }); });
}

void TForm_Confirm_Ovrwr::FormShow() {
    // Centred on the first showing only; later ones leave the position alone.
    if (!m_shownOnce) {
        m_shownOnce = true;
        centreOnScreen();
    }
    // Set at each showing, as focus could otherwise remain on a button used before.
    Button_Cancel->setFocus();
}

void TForm_Confirm_Ovrwr::Button_OverwriteClick() {
    // Hidden before the open, so the window is gone even if opening fails.
    hide();
    m_log.open(SessionLog::OpenMode::Overwrite);
}

void TForm_Confirm_Ovrwr::Button_AppendClick() {
    hide();
    m_log.open(SessionLog::OpenMode::Append);
}

// The close box hides the window too, with the same effect.
void TForm_Confirm_Ovrwr::Button_CancelClick() {
    hide();
}

}  // namespace orvanel
