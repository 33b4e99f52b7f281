/*
 * Builds a dialog of a logo label and two read-only text boxes that hides itself at a mouse press.
 * The constructor lays it out but leaves the label empty; FormShow centres the window the first
 * time and draws the logo on every show. Presses on the label and the texts come through
 * eventFilter, those on the bare window through mousePressEvent, and both end in Form3_AboutClick.
 */
#include "app/About_Form.h"

#include <QMouseEvent>
#include <QWindow>

#include "app/logo.h"
#include "platform/colors.h"

namespace orvanel {

TForm3_About* Form3_About = nullptr;

namespace {
QTextEdit* aboutText(const QString& name, const QStringList& lines, QWidget* parent) {
    auto* memo = new QTextEdit(parent);
    memo->setObjectName(name);
    memo->setReadOnly(true);
    memo->setFrameStyle(QFrame::NoFrame);
    memo->document()->setDocumentMargin(1);
    memo->setLineWrapMode(QTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setFont(uiFont(13, true));
    setPaletteColour(memo, QPalette::Base, memo->palette().color(QPalette::Button));
    setPaletteColour(memo, QPalette::Text, colors::clNavy);
    memo->setPlainText(lines.join(QLatin1Char('\n')));
    // setAlignment works on the paragraphs the selection touches, and after setPlainText the
    // cursor stands in the first one, so without this the later lines would stay left-aligned.
    memo->selectAll();
    memo->setAlignment(Qt::AlignHCenter);
    // textCursor() returns a copy, so the cleared selection has to be handed back or the text
    // would stay highlighted.
    QTextCursor cursor = memo->textCursor();
    cursor.clearSelection();
    memo->setTextCursor(cursor);
    return memo;
}
}  // namespace

TForm3_About::TForm3_About(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Form3_About"));
    setPalette(seedPalette());  // its colours were made for it, on a dark desktop too
    setWindowTitle(QStringLiteral("About..."));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowIcon(logoIcon());
    setClientSize(322, 203);
    setFont(uiFont(11));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    place(Image1, 25, 24, 32, 32);  // the logo is drawn when the window is shown, for its screen

    Memo2 = aboutText(QStringLiteral("Memo2"),
                      {QStringLiteral("Orvanel Tavelin Software"),
                       QStringLiteral("Version %1").arg(QStringLiteral(ORVANEL_VERSION))},
                      this);
    Memo2->setAccessibleName(QStringLiteral("Program and version"));
    place(Memo2, 65, 25, 231, 37);
    Memo1 = aboutText(
        QStringLiteral("Memo1"),
        {QStringLiteral("Monitor and control for the"), QStringLiteral("Orvanel 10 MHz frequency standard"),
         QString(), QStringLiteral("The Orvanel Tavelin developers"),
         QStringLiteral("Questions and reports: see README")},
        this);
    Memo1->setAccessibleName(QStringLiteral("About the program"));
    place(Memo1, 37, 76, 249, 101);

    // A QTextEdit gets its mouse events on its viewport; a filter on the memo itself would miss
    // the presses.
    for (QWidget* w : {static_cast<QWidget*>(Image1), Memo1->viewport(), Memo2->viewport()})
        w->installEventFilter(this);
}

void TForm3_About::drawLogo() {
    Image1->setPixmap(logoPixmap(Image1->width(), Image1->devicePixelRatioF()));
}

void TForm3_About::FormShow() {
    if (!m_shownOnce) {
        m_shownOnce = true;
        centreOnScreen();
        // windowHandle() is null until the native window exists, so this cannot be done in the
        // constructor. m_shownOnce keeps later shows from adding a second connection.
        connect(windowHandle(), &QWindow::screenChanged, this, &TForm3_About::drawLogo);
    }
    drawLogo();
    Memo1->setFocus();
}

bool TForm3_About::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        Form3_AboutClick();
        // True stops the press here, before the text box can move its caret or start a selection.
        return true;
    }
    return TForm::eventFilter(watched, event);
}

void TForm3_About::mousePressEvent(QMouseEvent*) {
    Form3_AboutClick();
}

}  // namespace orvanel
