#pragma once
// What the two port selection windows share: the spin box for the port number, the line that
// tells where that number leads on this machine, and Submit.
#include <QAbstractSpinBox>
#include <QLabel>
#include <QPushButton>

#include "platform/widgets.h"

namespace orvanel {

class TQCCom32;

// A spin box for whole numbers from MinValue to MaxValue. It refuses, with a beep, typed characters
// other than digits, signs and the decimal separator; it corrects a number outside the range to the
// nearer bound when it loses the focus. Read as a number, text that does not convert counts as
// the lower bound.
class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
    // For screen readers, which read a spin box's value, minimum and maximum from these.
    Q_PROPERTY(int value READ Value WRITE setValue)
    Q_PROPERTY(int minimum MEMBER MinValue)
    Q_PROPERTY(int maximum MEMBER MaxValue)
public:
    explicit TSpinEdit(QWidget* parent = nullptr);
    int MinValue = 1;
    int MaxValue = 8;
    int Value() const;
    void setValue(int value);
    void stepBy(int steps) override;

signals:
    void valueEdited();

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;
};

// The controls of a port selection window, placed on it.
struct PortSelectControls {
    QLabel* Instruction_Label;
    QLabel* StaticText1;
    TSpinEdit* SpinEdit;
    QPushButton* BitBtn1;
    QLabel* DeviceLabel;  // where the chosen number leads, and whether it is there
};

PortSelectControls buildPortSelectControls(TForm* form, const QString& spinName, const QString& instruction,
                                           const QRect& instructionPlace);

// Shows where the spin box's number leads now.
void showPortDevice(const PortSelectControls& controls);

// Submit: close the port if open, take the number, open, purge, hide the window, bring the
// toolbar back.
void submitPort(TForm* window, TQCCom32& port, TForm& toolbar, int number);

// Enables the toolbar and makes it visible.
void bringToolbarBack(TForm& toolbar);

}  // namespace orvanel
