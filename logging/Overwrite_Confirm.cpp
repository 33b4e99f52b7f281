#include "logging/Overwrite_Confirm.h"

namespace orvanel {

TForm_Confirm_Ovrwr* Form_Confirm_Ovrwr = nullptr;

TForm_Confirm_Ovrwr::TForm_Confirm_Ovrwr(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Form_Confirm_Ovrwr"));
    setWindowTitle(QStringLiteral("Open Log File..."));
    setClientSize(300, 100);
}

}  // namespace orvanel
