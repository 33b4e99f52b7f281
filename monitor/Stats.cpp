/*
 * Shows a device session's frequency statistics as text labels laid over a painted table, with
 * invisible zones on top that carry the tooltips. Nothing is computed or formatted here: the
 * statistics object holds ready-made texts and calls onTextsChanged, which the constructor points
 * at showTexts. The clear buttons go the other way, asking the statistics to clear and leaving the
 * refresh to that callback. Painter, labels and zones share one pixel layout, so a change to the
 * column or row edges has to be carried into the positions in the constructor.
 */
#include "monitor/Stats.h"

#include <QPainter>

#include "platform/colors.h"
#include "platform/handler.h"
#include "platform/window_shell.h"

namespace orvanel {

TStats_Form* Stats_Form = nullptr;

namespace {

// The table picture's design size; it is stretched to the picture control.
constexpr int kTableWidth = 429;
// Both sizes are one more than the last edge in kColumn and kRow, 428 and 222, because the edges
// are pixel positions counted from 0.
constexpr int kTableHeight = 223;

// Column edges: row headings, then Num. of Samples and Value for each of the three groups.
constexpr int kColumn[] = {0, 61, 123, 184, 245, 306, 367, 428};
// Row edges: group headings, column headings, Avg. Freq. Offset, Standard Deviation, Min, Max,
// and the bottom strip with the buttons.
constexpr int kRow[] = {0, 22, 48, 93, 147, 168, 194, 222};

const QColor kCornerGrey{160, 160, 128};
const QColor kHeadingCyan{192, 255, 255};

// Covers a range of cells, both ends included, so lastColumn and lastRow may be at most 6. A QRect
// built from two points contains both, so neighbours share an edge: cell(1, 2, 0, 0) runs from x
// 61 to 184, and cell(3, 4, 0, 0) starts at 184 again.
QRect cell(int firstColumn, int lastColumn, int firstRow, int lastRow) {
    return QRect(QPoint(kColumn[firstColumn], kRow[firstRow]),
                 QPoint(kColumn[lastColumn + 1], kRow[lastRow + 1]));
}

void drawText(QPainter& painter, const QRect& box, const QString& text, const QColor& colour) {
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
}

// A null fontColour keeps the label's own font colour, as the three sample counts do. Positions
// are relative to the panel and do not follow the stretch of the picture.
TLabel* valueLabel(const QString& name, QWidget* parent, int left, int top, const QColor& background,
                   const QColor* fontColour, int width = 55, int height = 13) {
    auto* label = new TLabel(QStringLiteral("---"), parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(uiFont(11, true));
    label->setColor(background);
    if (fontColour) label->setFontColor(*fontColour);
    place(label, left, top, width, height);
    return label;
}

// The label has no text and no fill, so the value beneath stays visible while the zone takes the
// mouse. Siblings made later lie on top in Qt, so zones have to be created after the value labels
// they cover.
TLabel* hintZone(const QString& name, QWidget* parent, int left, int top, int width, int height,
                 const QString& hint) {
    auto* zone = new TLabel(QString(), parent);
    zone->setObjectName(name);
    zone->setTransparent();
    zone->setToolTip(hint);
    place(zone, left, top, width, height);
    return zone;
}

QPushButton* clearButton(const QString& name, const QString& caption, const QString& hint, QWidget* parent,
                         int left) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    place(button, left, 199, 110, 17);
    return button;
}

}  // namespace

// Paints in design coordinates and lets the painter's scale do the stretching: a picture of 858 by
// 446 doubles both axes, and the edge at 61 lands at 122. save and restore keep the scale, pen and
// font out of the caller's painter.
void drawStatisticsTable(QPainter& painter, const QSize& size) {
    using namespace colors;
    painter.save();
    painter.scale(static_cast<double>(size.width()) / kTableWidth,
                  static_cast<double>(size.height()) / kTableHeight);
    painter.setRenderHint(QPainter::Antialiasing, false);

    // Index g is the group in column order: current, previous, accumulated. The value labels in
    // the constructor get the same three colours as backgrounds; changing only one side would
    // leave visible boxes around the values.
    const QColor groupColour[] = {clYellow, clLime, clAqua};
    const QString groupHeading[] = {QStringLiteral("Current Cycle"), QStringLiteral("Previous Cycle"),
                                    QStringLiteral("Accumulated Totals")};

    // Fills first, the grid over them.
    painter.fillRect(cell(0, 0, 0, 1), kCornerGrey);
    painter.fillRect(cell(0, 0, 2, 5), kHeadingCyan);
    painter.fillRect(cell(0, 0, 6, 6), kCornerGrey);
    // Group g owns columns 1 + 2g and 2 + 2g, so g = 1 fills columns 3 and 4, x 184 to 306,
    // through all seven rows, the button strip included.
    for (int g = 0; g < 3; ++g) painter.fillRect(cell(1 + 2 * g, 2 + 2 * g, 0, 6), groupColour[g]);

    QPen grid(clBlack);
    // A cosmetic pen ignores the painter's scale, so grid lines stay one pixel wide however far
    // the table is stretched.
    grid.setCosmetic(true);
    painter.setPen(grid);
    painter.drawRect(QRect(0, 0, kColumn[7], kRow[7]));
    painter.drawLine(kColumn[0], kRow[0], kColumn[1], kRow[2]);  // the corner's diagonal
    for (int g = 0; g < 3; ++g) {
        const int num = 1 + 2 * g, value = 2 + 2 * g;
        painter.drawLine(kColumn[num], kRow[0], kColumn[num], kRow[7]);        // group edge
        // Stops at 194, above the strip, so that a button can lie across both columns of its
        // group.
        painter.drawLine(kColumn[value], kRow[1], kColumn[value], kRow[6]);    // Num | Value
        painter.drawLine(kColumn[num], kRow[1], kColumn[value + 1], kRow[1]);  // under heading
        // Only the value column is divided. The sample column stays one tall cell from 48 to 194,
        // because one count serves all four values of its group.
        for (int r = 3; r <= 5; ++r)
            painter.drawLine(kColumn[value], kRow[r], kColumn[value + 1], kRow[r]);  // value rows
    }
    painter.drawLine(kColumn[0], kRow[2], kColumn[7], kRow[2]);  // under headings
    for (int r = 3; r <= 5; ++r) painter.drawLine(kColumn[0], kRow[r], kColumn[1], kRow[r]);  // row headings
    painter.drawLine(kColumn[0], kRow[6], kColumn[7], kRow[6]);  // above the strip

    painter.setFont(uiFont(11, true));
    for (int g = 0; g < 3; ++g) {
        const int num = 1 + 2 * g, value = 2 + 2 * g;
        drawText(painter, cell(num, value, 0, 0), groupHeading[g], clBlack);
        drawText(painter, cell(num, num, 1, 1), QStringLiteral("Num. of\nSamples"), clBlack);
        drawText(painter, cell(value, value, 1, 1), QStringLiteral("Value"), clBlack);
    }
    // The heading colours repeat as the font colours of the values in the same row, set in the
    // constructor. The offset and deviation hints name them too, so these places have to change
    // together.
    drawText(painter, cell(0, 0, 2, 2), QStringLiteral("Avg. Freq.\nOffset"), clBlue);
    drawText(painter, cell(0, 0, 3, 3), QStringLiteral("Standard\nDeviation"), clFuchsia);
    drawText(painter, cell(0, 0, 4, 4), QStringLiteral("Min"), clRed);
    drawText(painter, cell(0, 0, 5, 5), QStringLiteral("Max"), clMaroon);
    painter.restore();
}

// Builds from back to front: panel, picture, value labels, hint zones, buttons. The callback is
// set near the end, when the labels that showTexts writes to exist.
TStats_Form::TStats_Form(WindowShell& shell, FrequencyStatistics& statistics, QWidget* parent)
    : TForm(parent), m_shell(shell), m_statistics(statistics) {
    using namespace colors;
    setObjectName(QStringLiteral("Stats_Form"));
    setPalette(seedPalette());  // its colours were made for it, on a dark desktop too
    setWindowTitle(QStringLiteral("Statistics"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setClientSize(457, 251);
    setFont(uiFont(11));
    move(2, 353);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel1->setLineWidth(1);
    place(Panel1, 13, 11, 432, 226);

    Image1 = new TPicture(drawStatisticsTable, Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    place(Image1, 0, 0, kTableWidth, kTableHeight);

    const QColor blue = clBlue, pink = clFuchsia, red = clRed, maroon = clMaroon;
    NumCurrSamples = valueLabel(QStringLiteral("NumCurrSamples"), Panel1, 63, 113, clYellow, nullptr, 57, 15);
    Curr_Offset = valueLabel(QStringLiteral("Curr_Offset"), Panel1, 126, 64, clYellow, &blue);
    Curr_SD = valueLabel(QStringLiteral("Curr_SD"), Panel1, 125, 114, clYellow, &pink);
    Curr_Min = valueLabel(QStringLiteral("Curr_Min"), Panel1, 126, 151, clYellow, &red);
    Curr_Max = valueLabel(QStringLiteral("Curr_Max"), Panel1, 126, 175, clYellow, &maroon);
    NumPrevSamples = valueLabel(QStringLiteral("NumPrevSamples"), Panel1, 186, 114, clLime, nullptr);
    Prev_Offset = valueLabel(QStringLiteral("Prev_Offset"), Panel1, 247, 64, clLime, &blue);
    Prev_SD = valueLabel(QStringLiteral("Prev_SD"), Panel1, 247, 113, clLime, &pink);
    Prev_Min = valueLabel(QStringLiteral("Prev_Min"), Panel1, 248, 151, clLime, &red);
    Prev_Max = valueLabel(QStringLiteral("Prev_Max"), Panel1, 248, 175, clLime, &maroon);
    NumAccumSamples = valueLabel(QStringLiteral("NumAccumSamples"), Panel1, 309, 113, clAqua, nullptr);
    Accumul_Offset = valueLabel(QStringLiteral("Accumul_Offset"), Panel1, 370, 65, clAqua, &blue);
    Accumul_SD = valueLabel(QStringLiteral("Accumul_SD"), Panel1, 370, 113, clAqua, &pink);
    Accumul_Min = valueLabel(QStringLiteral("Accumul_Min"), Panel1, 370, 151, clAqua, &red);
    Accumul_Max = valueLabel(QStringLiteral("Accumul_Max"), Panel1, 370, 175, clAqua, &maroon);

    // Over the value labels, so that pointing at a value shows what its row or column means.
    const QString offsetHint = QStringLiteral(
        "The Averaged Frequency Offset fields (Blue font) display the average difference between the sampled "
        "and "
        "nominal (decimal 26624) frequencies. Available for the current averaging cycle, for the previous "
        "cycle "
        "and as an accumulated value. A unit-less value.");
    const QString deviationHint = QStringLiteral(
        "The Standard Deviation fields (Pink font) display the standard deviation (dispersion) of the the "
        "frequency "
        "samples. Available for the current averaging cycle, for the previous cycle and as an accumulated "
        "value. A "
        "unit-less value.");
    const QString samplesHint = QStringLiteral(
        "The Number of Samples fields show the sample size for the Averaged Frequency Offset and for the "
        "Standard "
        "Deviation fields. Available for the current averaging cycle, for the previous cycle and as an "
        "accumulated "
        "value.");
    Label12 =
        hintZone(QStringLiteral("Label12"), Panel1, 63, 2, 118, 44,
                 QStringLiteral("The Current Cycle column (yellow background) shows stats for the current "
                                "(ongoing) frequency averaging cycle."));
    Label13 =
        hintZone(QStringLiteral("Label13"), Panel1, 187, 3, 118, 43,
                 QStringLiteral("The Previous Cycle column (green background) shows stats for the previous "
                                "frequency averaging cycle. Once the current cycle ends, the stats are "
                                "transferred to the Previous Cycle fields."));
    Label14 =
        hintZone(QStringLiteral("Label14"), Panel1, 307, 2, 118, 43,
                 QStringLiteral("The Accumulated Totals (blue background) shows stats for a user-defined "
                                "period. The period begins when the fields are cleared (\"Clear\" button "
                                "below). The period will run until the fields are cleared again."));
    Label1 = hintZone(QStringLiteral("Label1"), Panel1, 2, 50, 58, 41, offsetHint);
    Label6 = hintZone(QStringLiteral("Label6"), Panel1, 172, 54, 58, 41, offsetHint);
    Label10 = hintZone(QStringLiteral("Label10"), Panel1, 246, 52, 58, 41, offsetHint);
    Label11 = hintZone(QStringLiteral("Label11"), Panel1, 368, 52, 58, 41, offsetHint);
    Label2 = hintZone(QStringLiteral("Label2"), Panel1, 1, 95, 58, 48, deviationHint);
    Label7 = hintZone(QStringLiteral("Label7"), Panel1, 124, 94, 58, 51, deviationHint);
    Label8 = hintZone(QStringLiteral("Label8"), Panel1, 245, 97, 58, 46, deviationHint);
    Label9 = hintZone(QStringLiteral("Label9"), Panel1, 367, 95, 58, 46, deviationHint);
    Label3 = hintZone(QStringLiteral("Label3"), Panel1, 62, 51, 58, 140, samplesHint);
    Label4 = hintZone(QStringLiteral("Label4"), Panel1, 183, 49, 58, 144, samplesHint);
    Label5 = hintZone(QStringLiteral("Label5"), Panel1, 307, 49, 58, 143, samplesHint);

    Button1 = clearButton(
        QStringLiteral("Button1"), QStringLiteral("Clear Current Stats"),
        QStringLiteral("This button clears the fields (stats) in the Current Cycle column."), Panel1, 66);
    Button2 =
        clearButton(QStringLiteral("Button2"), QStringLiteral("Clear Accumul. Stats"),
                    QStringLiteral("This button clears the fields (stats) in the Accumulated Totals column."),
                    Panel1, 312);
    onClick(Button1, this, [this] { Button1Click(); });
    onClick(Button2, this, [this] { Button2Click(); });

    // The session's statistics, which outlive this window; follow every change.
    m_statistics.onTextsChanged = [this] { showTexts(m_statistics.texts()); };
    // The callback reports changes only, so the texts that the session already has are fetched
    // once here.
    showTexts(m_statistics.texts());
}

// The statistics outlive the window and their callback captures this window, so leaving it set
// would call into a deleted object. Assigning the callback replaces the previous one, so one
// statistics object can feed one window at a time.
TStats_Form::~TStats_Form() {
    m_statistics.onTextsChanged = nullptr;
}

// Takes the texts as they are, with no formatting or check. A new statistic needs a label made in
// the constructor and a line here, or it keeps showing the initial dashes.
void TStats_Form::showTexts(const StatisticsTexts& t) {
    NumCurrSamples->setText(t.NumCurrSamples);
    Curr_Offset->setText(t.Curr_Offset);
    Curr_SD->setText(t.Curr_SD);
    Curr_Min->setText(t.Curr_Min);
    Curr_Max->setText(t.Curr_Max);
    NumPrevSamples->setText(t.NumPrevSamples);
    Prev_Offset->setText(t.Prev_Offset);
    Prev_SD->setText(t.Prev_SD);
    Prev_Min->setText(t.Prev_Min);
    Prev_Max->setText(t.Prev_Max);
    NumAccumSamples->setText(t.NumAccumSamples);
    Accumul_Offset->setText(t.Accumul_Offset);
    Accumul_SD->setText(t.Accumul_SD);
    Accumul_Min->setText(t.Accumul_Min);
    Accumul_Max->setText(t.Accumul_Max);
}

// Runs through FormShow. The picture is sized from the panel's actual size at each show: a panel
// of 432 by 226 gives 430 by 223, which is the design height exactly and one pixel over the design
// width.
void TStats_Form::StatsFormShow() {
    m_shell.placeFromSettings(*this, 7, 8);
    Image1->resize(Panel1->width() - 2, Panel1->height() - 3);
}

// Changes no label itself; the column follows when the statistics call onTextsChanged.
void TStats_Form::Button1Click() {
    m_statistics.clearCurrent();
}

void TStats_Form::Button2Click() {
    m_statistics.clearAccumulated();
}

}  // namespace orvanel
