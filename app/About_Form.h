#pragma once
// The About window: the logo, the program's name and version, and the makers' lines. A click on
// any of it hides it.
#include <QLabel>
#include <QTextEdit>

#include "platform/widgets.h"

namespace orvanel {

class TForm3_About : public TForm {
    Q_OBJECT
public:
    explicit TForm3_About(QWidget* parent = nullptr);
    QLabel* Image1;    // the logo
    QTextEdit* Memo2;  // the program's name and version
    QTextEdit* Memo1;  // the makers' lines

    void Form3_AboutClick() { hide(); }

protected:
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Draws the logo at the device-pixel ratio of the screen the window is on.
    void drawLogo();

    bool m_shownOnce = false;
};

extern TForm3_About* Form3_About;

}  // namespace orvanel
