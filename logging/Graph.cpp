/*
 * Builds the chart window with its context menu and keeps the window at a fixed outer size. A menu
 * request from the chart opens the menu, and an export entry goes through runHandler to
 * exportChart, which asks for a path and hands it to the chart's own save method. Showing or
 * moving the window recomputes the client area from the frame margins the platform reports at that
 * moment.
 */
#include "logging/Graph.h"

#include <QDir>
#include <QMenu>
#include <QWindow>

#include "platform/dialogs.h"
#include "platform/handler.h"

namespace orvanel {

TForm_Graph* Form_Graph = nullptr;

TForm_Graph::TForm_Graph(QWidget* parent, TChartfx* chart) : TForm(parent), m_chartMenu(new QMenu(this)) {
    setObjectName(QStringLiteral("Form_Graph"));
    setWindowTitle(QStringLiteral("DAC Plot"));
    // Outer size 596 x 378 at 184, 212: the client area fits the usual frame of 4 pixels and a
    // 23-pixel title bar until the platform tells its own frame (fitOuterSize).
    setClientSize(588, 347);
    move(184, 212);
    setFont(uiFont(11));

    Graph1 = chart ? chart : new TChartfx();
    // Setting the parent hands the chart to the window, which deletes it along with itself, so a
    // caller that passes one in must not delete it afterwards.
    Graph1->setParent(this);
    Graph1->setObjectName(QStringLiteral("Graph1"));
    place(Graph1, 8, 7, 573, 334);
    Graph1->setStoredTitle(TChartfx::Left, QStringLiteral("DAC value (Decimal)"));
    Graph1->setStoredTitle(TChartfx::Bottom, QStringLiteral("Frequency Adjustment Point"));
    Graph1->setValueName(QStringLiteral("DAC"));

    m_chartMenu->setObjectName(QStringLiteral("ChartMenu"));
    connect(m_chartMenu->addAction(QStringLiteral("&Reset View")), &QAction::triggered, Graph1,
            &TChartfx::resetView);
    m_chartMenu->addSeparator();
    const auto addExport = [this](const QString& text, ExportFormat format) {
        // The format is captured by value because the parameter is gone by the time an entry is
        // chosen.
        connect(m_chartMenu->addAction(text), &QAction::triggered, this,
                [this, format] { runHandler([&] { exportChart(format); }); });
    };
    addExport(QStringLiteral("Export &PNG..."), ExportFormat::Png);
    addExport(QStringLiteral("Export &SVG..."), ExportFormat::Svg);
    addExport(QStringLiteral("Export &CSV..."), ExportFormat::Csv);
    connect(Graph1, &TChartfx::menuRequested, this, &TForm_Graph::showChartMenu);
}

void TForm_Graph::showChartMenu(QPoint globalPos) {
    m_chartMenu->popup(globalPos);
}

void TForm_Graph::exportChart(ExportFormat format) {
    struct Kind {
        const char* title;
        const char* name;
        const char* extension;
        const char* filter;
    };
    // Indexed by the enum's value, so the rows must keep the order Png, Svg, Csv: Svg is 1 and
    // picks DAC_Plot.svg.
    static const Kind kinds[] = {
        {"Export PNG", "DAC_Plot.png", "png", "PNG image (*.png)"},
        {"Export SVG", "DAC_Plot.svg", "svg", "SVG drawing (*.svg)"},
        {"Export CSV", "DAC_Plot.csv", "csv", "CSV text (*.csv)"},
    };
    const Kind& kind = kinds[static_cast<int>(format)];
    const std::optional<QString> path = dialogs().saveFile(
        {QString::fromLatin1(kind.title), QDir::toNativeSeparators(QDir::currentPath()),
         QString::fromLatin1(kind.name), QString::fromLatin1(kind.extension), QString::fromLatin1(kind.filter)});
    if (!path || path->isEmpty()) return;
    switch (format) {
    case ExportFormat::Png: Graph1->savePng(*path); break;
    case ExportFormat::Svg: Graph1->saveSvg(*path); break;
    case ExportFormat::Csv: Graph1->saveCsv(*path, QStringLiteral("index,DAC")); break;
    }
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
    // With 4 pixels at the sides and below and 4 + 23 = 27 on top, this gives 596 - 8 = 588 by 378
    // - 31 = 347, the size the constructor starts with.
    const int width = 596 - frame.left() - frame.right(), height = 378 - frame.top() - frame.bottom();
    // An equal size is left alone, so repeated move events during a drag do not resize again;
    // margins that leave no room are ignored.
    if (width > 0 && height > 0 && size() != QSize(width, height)) setClientSize(width, height);
}

}  // namespace orvanel
