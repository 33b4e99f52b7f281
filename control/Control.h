#pragma once
#include "platform/widgets.h"

namespace orvanel {

class TForm4_Control : public TForm {
    Q_OBJECT
public:
    explicit TForm4_Control(QWidget* parent = nullptr);
};

extern TForm4_Control* Form4_Control;

}  // namespace orvanel
