#include "logging/Graph.h"

#include <QWindow>

namespace orvanel {

TForm_Graph* Form_Graph = nullptr;

TForm_Graph::TForm_Graph(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Form_Graph"));
    setWindowTitle(QStringLiteral("DAC Plot"));
    // Outer size 596 x 378 at 184, 212: the client area fits the usual frame of 4 pixels and a
    // 23-pixel title bar until the platform tells its own frame (fitOuterSize).
    setClientSize(588, 347);
    move(184, 212);
    setFont(uiFont(11));

    Graph1 = new TChartfx(this);
    Graph1->setObjectName(QStringLiteral("Graph1"));
    place(Graph1, 8, 7, 573, 334);
    Graph1->setStoredTitle(TChartfx::Left, QStringLiteral("DAC value (Decimal)"));
    Graph1->setStoredTitle(TChartfx::Bottom, QStringLiteral("Frequency Adjustment Point"));
}

void TForm_Graph::FormShow() {
    fitOuterSize();
}

void TForm_Graph::moveEvent(QMoveEvent* event) {
    TForm::moveEvent(event);
    fitOuterSize();  // a window manager tells its frame once it has framed the window
}

void TForm_Graph::fitOuterSize() {
    const QWindow* window = windowHandle();
    if (!window || !isVisible()) return;
    const QMargins frame = window->frameMargins();
    const int width = 596 - frame.left() - frame.right(), height = 378 - frame.top() - frame.bottom();
    if (width > 0 && height > 0 && size() != QSize(width, height)) setClientSize(width, height);
}

}  // namespace orvanel
