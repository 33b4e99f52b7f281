#pragma once
// The controls the windows are built from, with the behaviour the program relies on.
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/handler.h"

class QButtonGroup;
class QPushButton;
class QRadioButton;

namespace orvanel {

// A top-level window. FormShow runs when the window goes from hidden to shown (not when it is
// restored from minimised; showing a visible window runs nothing). Closing asks FormCloseQuery;
// if it leaves canClose true (and does not fail) FormClose runs and the window is hidden.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);
    // Fixed client area, as the program's windows are not resizable.
    void setClientSize(int width, int height);
    // A size for the window frame included: the client area is made smaller by the frame once the
    // window manager has framed the window (until then there is no frame to count).
    void setOuterSize(const QSize& outer);
    int Left() const { return pos().x(); }
    int Top() const { return pos().y(); }
    void setLeft(int left) { move(left, pos().y()); }
    void setTop(int top) { move(pos().x(), top); }
    // Puts the outer top-left corner, frame included, at corner, as pos() reads it back. Unlike
    // move(), also right for a window whose native window exists but was never framed yet.
    void moveFrameTo(const QPoint& corner);
    // Shows the window and brings it to the front.
    void showAndRaise();
    // Puts the window, frame included, in the middle of the primary screen's work area.
    void centreOnScreen();
    // Enter presses the focused button, or else the default button; Escape the cancel button.
    QPushButton* DefaultButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    virtual void FormShow() {}
    virtual void FormCloseQuery(bool& canClose) { (void)canClose; }
    virtual void FormClose() {}
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitOuterSize();
    QSize m_outerSize;
};

// A group of radio items. The program may set the selection; OnClick, while attached, is called on
// every change of selection, by the user or the program. Selecting the selected item calls nothing.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);
    int ItemIndex() const { return m_index; }  // -1: no item selected
    void setItemIndex(int index);
    QRadioButton* item(int index) const { return m_items.at(static_cast<size_t>(index)); }
    int count() const { return static_cast<int>(m_items.size()); }

    std::function<void()> OnClick;

private:
    void select(int index);
    std::vector<QRadioButton*> m_items;
    QButtonGroup* m_group;
    int m_index = -1;
};

// An edit whose OnKeyPress sees every typed character before the edit takes it and may swallow
// it by setting it to 0. Enter arrives as 13 and Backspace as 8; keys that type no character
// (arrows, Delete, Home, End, shortcuts) are not passed to it.
class TKeyEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TKeyEdit(QWidget* parent = nullptr);
    std::function<void(QChar& key)> OnKeyPress;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A label with a fixed background and font colour.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(const QString& text, QWidget* parent = nullptr);
    void setColor(const QColor& background);
    QColor color() const;
    void setFontColor(const QColor& color);
    void setTransparent();
};

// A multi-line read-only text view holding exactly the lines it is given.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);
    QStringList lines() const { return m_lines; }
    void setLines(const QStringList& lines);
    void deleteLine(int index);
    void insertLine(int index, const QString& text);

private:
    void refresh();
    QStringList m_lines;
};

// A pie gauge: the filled part shows progress out of maxValue.
class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent = nullptr);
    int MaxValue() const { return m_max; }
    int Progress() const { return m_progress; }
    void setMaxValue(int value);
    void setProgress(int value);
    QColor ForeColor{128, 128, 128};
    QColor BackColor{192, 192, 192};

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_max = 100;
    int m_progress = 0;
};

// A picture drawn by the program.
class TPicture : public QWidget {
    Q_OBJECT
public:
    TPicture(std::function<void(QPainter&, const QSize&)> draw, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(QPainter&, const QSize&)> m_draw;
};

// Places a widget by left, top, width and height within its parent.
void place(QWidget* widget, int left, int top, int width, int height);

// Sets a text colour for the enabled states only: disabled, the text is grey, so that a disabled
// control looks disabled whatever colour its caption has.
void setTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour);
// Sets one colour of a widget's palette for every state (a text view's background, say).
void setPaletteColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour);

// The light palette of the windows the program has always had (the toolbar, monitor, control,
// statistics, port selection, About and confirmation windows), whose fixed text colours were made
// for it: a button face of (240, 240, 240), black text, white text areas. They keep it on a dark
// desktop too, where their navy, teal and blue would stand on dark grey.
QPalette seedPalette();
// The contrast of two colours as accessibility guidelines measure it (relative luminance, 1 to 21).
double contrastRatio(const QColor& a, const QColor& b);
// The least contrast of a text with what is behind it, as accessibility guidelines ask of text.
constexpr double kTextContrast = 4.5;
// The colour as it stands where it has kTextContrast against `behind`; else the same hue
// darkened (on a light background) or lightened (on a dark one) just enough to have it.
QColor readableOn(const QColor& colour, const QColor& behind);

// A push button with its designer name, caption and hint, placed in its parent.
QPushButton* pushButton(const QString& name, const QString& caption, const QString& hint, QWidget* parent,
                        int left, int top, int width, int height);

// A hint for a window's bare background alone: a tool tip of the window would also show over each
// of its controls that has none of its own.
void setBackgroundHint(QWidget* window, const QString& hint);

// Runs handler through the handler wrapper each time the button is clicked.
template <class F>
void onClick(QAbstractButton* button, QObject* context, F handler) {
    QObject::connect(button, &QAbstractButton::clicked, context, [handler] { runHandler(handler); });
}

// The font made smaller, down to 7 pixels, until fits(metrics) holds: where the platform's face
// is wider than the one a control's fixed width was made for.
QFont fittedFont(QFont font, const std::function<bool(const QFontMetrics&)>& fits);

// The windows' font: "MS Sans Serif" where there is one, else a sans-serif face of similar width.
QFont uiFont(int pixelSize, bool bold = false);
// A fixed-pitch font for text views. At pixelSize 14 its first choice, the bitmap face Terminus
// (Debian's xfonts-terminus), draws characters exactly 8 pixels wide; "Fixedsys" comes next. On a
// scaled screen (a scale factor other than 1) neither: a scalable monospace face.
QFont fixedFont(int pixelSize);

}  // namespace orvanel
