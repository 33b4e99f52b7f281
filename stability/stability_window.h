#pragma once
// The Stability window: the frequency stability of one or more logs or data files, drawn log-log
// with the confidence bounds of each point and listed in a table beside the chart, and the record
// itself as a plot. Reading and computing run as a background task with progress and a Cancel;
// what reaches the user-interface thread is drawn in one go, so that the receive cycle never waits.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QtCharts/QChartView>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/stability.h"
#include "analysis/stability_input.h"
#include "platform/background_task.h"
#include "platform/widgets.h"
#include "records/stability_record.h"
#include "stability/dynamic_deviation.h"

namespace orvanel {

// The window's settings of an analysis, as its controls have them.
struct AnalysisSettings {
    int input = 0;  // the Data box's choice
    QString nominal, tau0;
    int spacing = 0;  // the Factors box's choice
    bool removeDrift = false;
    bool operator==(const AnalysisSettings& o) const {
        return input == o.input && nominal == o.nominal && tau0 == o.tau0 && spacing == o.spacing &&
               removeDrift == o.removeDrift;
    }
    bool operator!=(const AnalysisSettings& o) const { return !(*this == o); }
};

// One file's analysis as the window shows it.
struct AnalysedFile {
    QString path;
    analysis::FrequencyData data;  // as analysed: with the drift removed when it was
    analysis::TauSpacing spacing = analysis::TauSpacing::Octave;
    std::vector<analysis::Statistic> statistics;  // those computed, in the table's order
    std::vector<analysis::StabilityPoint> points;
    // Why each statistic computed without a row has none, as orvanel-stability says it.
    std::vector<std::pair<analysis::Statistic, QString>> noRows;
    QString gaps;                                            // how the analysis took the gaps
    AnalysisSettings settings;                               // those it was computed with
    std::optional<analysis::Drift> drift;                    // removed before the analysis
    std::vector<QList<QPointF>> frequencyTrace, phaseTrace;  // the record, reduced for drawing
    DynamicDeviation dynamic;
};

class StabilityTableModel;

class TForm_Stability : public TForm {
    Q_OBJECT
public:
    explicit TForm_Stability(QWidget* parent = nullptr);
    ~TForm_Stability() override;

    QPushButton* Button_Open;
    QPushButton* Button_Add;     // another file, overlaid on the chart
    QPushButton* Button_Remove;  // the file chosen in ComboBox_File
    QComboBox* ComboBox_File;    // the file the table, the record and the exports show
    QLabel* Label_File;
    QComboBox* ComboBox_Input;  // Automatic, Log, Fractional frequency, Frequency in Hz, Phase
    QLineEdit* Edit_Nominal;
    QLineEdit* Edit_Tau0;
    QComboBox* ComboBox_Taus;                    // Octave, Decade, All
    QCheckBox* CheckBox_Drift;                   // removes the linear frequency drift before the analysis
    std::vector<QCheckBox*> CheckBox_Statistic;  // one per row of analysis::kStatisticTable
    QCheckBox* CheckBox_Slopes;                  // reference slopes tau^-1 ... tau^1/2
    QPushButton* Button_Compute;
    QPushButton* Button_Cancel;
    QProgressBar* ProgressBar1;
    QLabel* Label_Status;
    QTabWidget* Tabs1;  // the stability chart, the record and the dynamic ADEV
    QChartView* Chart1;
    QChartView* Chart_Record;
    QComboBox* ComboBox_Record;  // Frequency, Phase
    DynamicDeviationView* View_Dynamic;
    QTableView* Table1;
    QPushButton* Button_ExportCsv;
    QPushButton* Button_ExportPng;
    QPushButton* Button_ExportSvg;
    QPushButton* Button_ExportSeries;

    // Analyses this file alone; the Open button asks for it through the dialog provider.
    void openFile(const QString& path);
    // Analyses this file too and overlays it; the Add button asks for it.
    void addFile(const QString& path);
    // Analyses every file shown again with the window's settings; a running analysis goes on. The
    // slow statistics (analysis::StatisticRow::slow) are computed only while they are ticked;
    // ticking one computes it on the data already read.
    void compute();
    void cancel();
    bool busy() const { return m_task.running(); }
    // The results shown were computed with other settings than the controls have now: a change of
    // Factors or Remove drift computes them again at once, one of Data, tau0 or the nominal
    // frequency (typed, perhaps not yet whole) marks them until Compute.
    bool resultsStale() const;

    const std::vector<AnalysedFile>& files() const { return m_files; }
    int currentFile() const { return m_current; }
    // The points and data of the current file (empty without one).
    const std::vector<analysis::StabilityPoint>& points() const;
    const analysis::FrequencyData& data() const;

    // Places the window below `owner` (the toolbar), all of it on the screen.
    void placeBelow(const QWidget* owner);

    // The exports; each throws Error when the file cannot be written, the old file then kept.
    void exportCsv(const QString& path) const;
    void exportPng(const QString& path) const;
    void exportSvg(const QString& path) const;
    void exportSeries(const QString& path) const;

signals:
    void computationFinished();  // results, an error or a cancel are in place

protected:
    void changeEvent(QEvent* event) override;

private:
    void startAnalysis(std::vector<QString> paths, bool replace);
    AnalysisSettings settingsOfControls() const;
    void settingsChanged(bool computeAgain);
    void completeStatistics();
    void run(std::function<std::vector<AnalysedFile>(TaskControl&)> job, bool replace, const QString& first);
    void finished(TaskOutcome<std::vector<AnalysedFile>> outcome, bool replace);
    std::vector<analysis::Statistic> statisticsToCompute() const;
    bool tickedButNotComputed(analysis::Statistic statistic) const;
    void showProgress(const TaskProgress& progress);
    void showFiles();
    void showResults();
    void drawChart();
    void drawRecord();
    std::vector<const analysis::StabilityPoint*> shownPoints() const;
    void exportWith(const QString& title, const QString& filter, const QString& suffix,
                    void (TForm_Stability::*save)(const QString&) const);

    std::vector<AnalysedFile> m_files;
    int m_current = -1;
    bool m_computeAgain = false;  // settings changed while an analysis ran
    BackgroundTask m_task;
    StabilityTableModel* m_model;
};

}  // namespace orvanel
