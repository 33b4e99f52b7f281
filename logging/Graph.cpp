#include "logging/Graph.h"

namespace orvanel {

TForm_Graph* Form_Graph = nullptr;

TForm_Graph::TForm_Graph(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Form_Graph"));
    setWindowTitle(QStringLiteral("DAC Plot"));
    // Outer size 596 x 378 at 184, 212 with the usual frame of 4 pixels and a 23-pixel title bar.
    setClientSize(588, 347);
    move(184, 212);
    setFont(uiFont(11));

    Graph1 = new TChartfx(this);
    Graph1->setObjectName(QStringLiteral("Graph1"));
    place(Graph1, 8, 7, 573, 334);
    Graph1->setStoredTitle(TChartfx::Left, QStringLiteral("DAC value (Decimal)"));
    Graph1->setStoredTitle(TChartfx::Bottom, QStringLiteral("Frequency Adjustment Point"));
}

}  // namespace orvanel
