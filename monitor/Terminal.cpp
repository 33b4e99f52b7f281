#include "monitor/Terminal.h"

namespace orvanel {

TForm_Terminal* Form_Terminal = nullptr;

TForm_Terminal::TForm_Terminal(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Form_Terminal"));
    setWindowTitle(QStringLiteral("Orvanel Monitor"));
    setClientSize(457, 246);
}

}  // namespace orvanel
