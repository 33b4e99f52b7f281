#include "app/port_select.h"

#include <QApplication>
#include <QLineEdit>

#include "app/Orvanel_Tavelin_Main_Form.h"
#include "device/port_names.h"
#include "platform/colors.h"
#include "platform/handler.h"
#include "platform/int_conversion.h"

namespace orvanel {

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    setValue(1);
    connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinEdit::valueEdited);
}

// Not bounded: a typed 12 reads as 12 until the focus leaves, so callers that need a valid port
// bound it themselves.
int TSpinEdit::Value() const {
    return tryStrToInt(text()).value_or(MinValue);
}

void TSpinEdit::setValue(int value) {
    lineEdit()->setText(QString::number(value));
}

// From 7, ten steps up give 8; from a typed 12, one step down gives 11 and is bounded to 8; from
// empty text, one step up gives 2.
void TSpinEdit::stepBy(int steps) {
    setValue(qBound(MinValue, Value() + steps, MaxValue));
    selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
    StepEnabled enabled = StepNone;
    if (Value() < MaxValue) enabled |= StepUpEnabled;
    if (Value() > MinValue) enabled |= StepDownEnabled;
    return enabled;
}

// Looks at single characters, not at the number: empty text, "+-" and 99 are all acceptable here,
// so that typing is not blocked halfway. Value and focusOutEvent deal with such text.
QValidator::State TSpinEdit::validate(QString& input, int&) const {
    const QChar decimal = locale().decimalPoint().at(0);
    for (QChar c : input)
        if (!c.isDigit() && c != QLatin1Char('+') && c != QLatin1Char('-') && c != decimal) {
            QApplication::beep();
            return QValidator::Invalid;
        }
    return QValidator::Acceptable;
}

// Corrects the text before the base class handles the loss of focus and reports editing finished.
// Text that does not convert stays as typed.
void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    if (const auto v = tryStrToInt(text()); v && (*v < MinValue || *v > MaxValue))
        setValue(qBound(MinValue, *v, MaxValue));
    QAbstractSpinBox::focusOutEvent(event);
}

namespace {
void showDevice(QLabel* label, int number) {
    const ResolvedPort port = resolvePort(number);
    if (!port.mappingError.isEmpty()) {
        label->setText(QStringLiteral("%1: %2").arg(port.comName, port.mappingError));
        return;
    }
    if (port.network) {
        label->setText(QStringLiteral("%1 is %2 (network%3)")
                           .arg(port.comName, port.systemPath,
                                port.tokenFile.isEmpty() ? QString() : QStringLiteral(", token kept")));
        return;
    }
    if (port.systemPath == port.comName) {
        label->setText(port.comName);
        return;
    }
    label->setText(QStringLiteral("%1 is %2%3")
                       .arg(port.comName, port.systemPath,
                            port.present ? QStringLiteral(" (present)") : QStringLiteral(" (not present)")));
}
}  // namespace

PortSelectControls buildPortSelectControls(TForm* form, const QString& spinName, const QString& instruction,
                                           const QRect& instructionPlace) {
    PortSelectControls c{};
    form->setFont(uiFont(11));
    c.Instruction_Label = new QLabel(instruction, form);
    c.Instruction_Label->setObjectName(QStringLiteral("Instruction_Label"));
    c.Instruction_Label->setWordWrap(true);
    c.Instruction_Label->setFont(uiFont(11, true));
    setPaletteColour(c.Instruction_Label, QPalette::WindowText, colors::clNavy);
    c.Instruction_Label->setGeometry(instructionPlace);

    c.StaticText1 = new QLabel(QStringLiteral("COM:"), form);
    c.StaticText1->setObjectName(QStringLiteral("StaticText1"));
    place(c.StaticText1, 90, 70, 31, 17);

    c.SpinEdit = new TSpinEdit(form);
    c.SpinEdit->setObjectName(spinName);
    c.SpinEdit->setAccessibleName(QStringLiteral("COM port"));
    c.SpinEdit->setToolTip(QStringLiteral("Selects the PC COM port."));
    place(c.SpinEdit, 125, 66, 39, 22);

    c.BitBtn1 = new QPushButton(QStringLiteral("Submit"), form);
    c.BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    c.BitBtn1->setToolTip(QStringLiteral("Submits the PC COM port choice."));
    c.BitBtn1->setAutoDefault(true);
    place(c.BitBtn1, 181, 68, 57, 17);
    form->DefaultButton = c.BitBtn1;

    c.DeviceLabel = new QLabel(form);
    c.DeviceLabel->setObjectName(QStringLiteral("DeviceLabel"));
    c.DeviceLabel->setFont(uiFont(9));
    c.DeviceLabel->setAlignment(Qt::AlignHCenter);
    // A quiet grey, dark enough for its small face to be read.
    setPaletteColour(c.DeviceLabel, QPalette::WindowText, QColor(80, 80, 80));
    place(c.DeviceLabel, 10, 89, 332, 12);
    QLabel* deviceLabel = c.DeviceLabel;
    TSpinEdit* spin = c.SpinEdit;
    QObject::connect(spin, &TSpinEdit::valueEdited, deviceLabel, [deviceLabel, spin] {
        showDevice(deviceLabel, qBound(spin->MinValue, spin->Value(), spin->MaxValue));
    });
    showDevice(deviceLabel, 1);

    QWidget::setTabOrder(c.SpinEdit, c.BitBtn1);
    c.SpinEdit->setFocus();
    return c;
}

void showPortDevice(const PortSelectControls& controls) {
    showDevice(controls.DeviceLabel,
               qBound(controls.SpinEdit->MinValue, controls.SpinEdit->Value(), controls.SpinEdit->MaxValue));
}

void bringToolbarBack(TForm& toolbar) {
    toolbar.setEnabled(true);
    toolbar.show();
}

void submitPort(TForm* window, TQCCom32& port, TForm& toolbar, int number) {
    if (port.Opened()) port.Close();
    port.setPort(number);
    port.Open();
    port.Purge();
    window->hide();
    bringToolbarBack(toolbar);
}

}  // namespace orvanel
