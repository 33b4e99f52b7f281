#pragma once
// The statistics window: the frequency statistics of a device session as a coloured table of the
// current cycle, the previous cycle and the accumulated totals, with the two clear buttons.
#include <QFrame>
#include <QPushButton>

#include "platform/widgets.h"
#include "readings/frequency_stats.h"

namespace orvanel {

class WindowShell;

class TStats_Form : public TForm {
    Q_OBJECT
public:
    // shell: the program around the window (its place); statistics: the device session's, kept
    // by its receive cycle. Both outlive the window.
    TStats_Form(WindowShell& shell, FrequencyStatistics& statistics, QWidget* parent = nullptr);
    ~TStats_Form() override;

    QFrame* Panel1;    // frames the statistics table
    TPicture* Image1;  // the table's grid and its row and column titles

    TLabel* NumCurrSamples;
    TLabel* Curr_Offset;
    TLabel* Curr_SD;
    TLabel* Curr_Min;
    TLabel* Curr_Max;
    TLabel* NumPrevSamples;
    TLabel* Prev_Offset;
    TLabel* Prev_SD;
    TLabel* Prev_Min;
    TLabel* Prev_Max;
    TLabel* NumAccumSamples;
    TLabel* Accumul_Offset;
    TLabel* Accumul_SD;
    TLabel* Accumul_Min;
    TLabel* Accumul_Max;

    QPushButton* Button1;  // "Clear Current Stats"
    QPushButton* Button2;  // "Clear Accumul. Stats"

    // Hint zones: transparent, captionless labels over the table.
    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    TLabel* Label4;
    TLabel* Label5;
    TLabel* Label6;
    TLabel* Label7;
    TLabel* Label8;
    TLabel* Label9;
    TLabel* Label10;
    TLabel* Label11;
    TLabel* Label12;
    TLabel* Label13;
    TLabel* Label14;

    void StatsFormShow();
    void Button1Click();
    void Button2Click();
    // Sets the fifteen value labels from the texts.
    void showTexts(const StatisticsTexts& texts);

protected:
    void FormShow() override { StatsFormShow(); }

private:
    WindowShell& m_shell;
    FrequencyStatistics& m_statistics;
};

extern TStats_Form* Stats_Form;

// The empty table under the value labels, drawn in the picture's design size and stretched to size.
void drawStatisticsTable(QPainter& painter, const QSize& size);

}  // namespace orvanel
