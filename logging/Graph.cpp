#include "logging/Graph.h"

namespace orvanel {

TForm_Graph* Form_Graph = nullptr;

TForm_Graph::TForm_Graph(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Form_Graph"));
    setWindowTitle(QStringLiteral("DAC Plot"));
    setClientSize(596, 378);
}

}  // namespace orvanel
