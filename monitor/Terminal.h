#pragma once
#include "platform/widgets.h"

namespace orvanel {

class TForm_Terminal : public TForm {
    Q_OBJECT
public:
    explicit TForm_Terminal(QWidget* parent = nullptr);
};

extern TForm_Terminal* Form_Terminal;

}  // namespace orvanel
