#pragma once
#include "platform/widgets.h"

namespace orvanel {

class TForm_Confirm_Ovrwr : public TForm {
    Q_OBJECT
public:
    explicit TForm_Confirm_Ovrwr(QWidget* parent = nullptr);
};

extern TForm_Confirm_Ovrwr* Form_Confirm_Ovrwr;

}  // namespace orvanel
