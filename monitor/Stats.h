#pragma once
#include "platform/widgets.h"

namespace orvanel {

class TStats_Form : public TForm {
    Q_OBJECT
public:
    explicit TStats_Form(QWidget* parent = nullptr);
};

extern TStats_Form* Stats_Form;

}  // namespace orvanel
