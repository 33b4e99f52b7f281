#pragma once
#include "platform/widgets.h"

namespace orvanel {

class TForm_Graph : public TForm {
    Q_OBJECT
public:
    explicit TForm_Graph(QWidget* parent = nullptr);
};

extern TForm_Graph* Form_Graph;

}  // namespace orvanel
