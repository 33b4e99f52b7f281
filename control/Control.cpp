#include "control/Control.h"

namespace orvanel {

TForm4_Control* Form4_Control = nullptr;

TForm4_Control::TForm4_Control(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Form4_Control"));
    setWindowTitle(QStringLiteral("Orvanel Control"));
    setClientSize(203, 471);
}

}  // namespace orvanel
