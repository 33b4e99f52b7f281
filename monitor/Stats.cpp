#include "monitor/Stats.h"

namespace orvanel {

TStats_Form* Stats_Form = nullptr;

TStats_Form::TStats_Form(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Stats_Form"));
    setWindowTitle(QStringLiteral("Statistics"));
    setClientSize(457, 251);
}

}  // namespace orvanel
