#pragma once
// The plot window: the DAC trend of a log file, drawn by its one chart. The plot (serial_log.h)
// fills the chart; the window has no code of its own beyond its layout.
#include "logging/chartfx3.h"
#include "platform/widgets.h"

namespace orvanel {

class TForm_Graph : public TForm {
    Q_OBJECT
public:
    explicit TForm_Graph(QWidget* parent = nullptr);

    TChartfx* Graph1;

protected:
    void FormShow() override;
    void moveEvent(QMoveEvent* event) override;

private:
    void fitOuterSize();
};

extern TForm_Graph* Form_Graph;

}  // namespace orvanel
