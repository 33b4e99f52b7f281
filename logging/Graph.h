#pragma once
// The plot window: the DAC trend of a log file, drawn by its one chart. The plot (serial_log.h)
// fills the chart; the window adds the chart's menu: the first view again, and export of what is
// drawn as a PNG image, an SVG drawing or CSV lines of the points.
#include "logging/chartfx3.h"
#include "platform/widgets.h"

class QMenu;

namespace orvanel {

class TForm_Graph : public TForm {
    Q_OBJECT
public:
    // chart: the chart to place in the window (it takes it over); a plain one when none is given.
    explicit TForm_Graph(QWidget* parent = nullptr, TChartfx* chart = nullptr);

    TChartfx* Graph1;

    enum class ExportFormat { Png, Svg, Csv };
    // Asks for a file name and writes the chart to it; nothing when the user cancels.
    void exportChart(ExportFormat format);

protected:
    void FormShow() override;
    void moveEvent(QMoveEvent* event) override;

private:
    void fitOuterSize();
    void showChartMenu(QPoint globalPos);

    QMenu* m_chartMenu;
};

extern TForm_Graph* Form_Graph;

}  // namespace orvanel
