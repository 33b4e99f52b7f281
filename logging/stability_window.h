#pragma once
// The Stability window: the frequency stability of a log or a data file, drawn log-log with the
// confidence bounds of each point and listed in a table beside the chart. Reading and computing
// run on a thread of their own, with progress and a Cancel; the window stays responsive.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QtCharts/QChartView>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/stability.h"
#include "analysis/stability_input.h"
#include "platform/widgets.h"

namespace orvanel {

class TForm_Stability : public TForm {
    Q_OBJECT
public:
    explicit TForm_Stability(QWidget* parent = nullptr);
    ~TForm_Stability() override;

    QPushButton* Button_Open;
    QLabel* Label_File;
    QComboBox* ComboBox_Input;  // Automatic, Log, Fractional frequency, Frequency in Hz, Phase
    QLineEdit* Edit_Nominal;
    QLineEdit* Edit_Tau0;
    QComboBox* ComboBox_Taus;                      // Octave, Decade, All
    std::array<QCheckBox*, 7> CheckBox_Statistic;  // in the order of analysis::kAllStatistics
    QPushButton* Button_Compute;
    QPushButton* Button_Cancel;
    QProgressBar* ProgressBar1;
    QLabel* Label_Status;
    QChartView* Chart1;
    QTableWidget* Table1;
    QPushButton* Button_ExportCsv;
    QPushButton* Button_ExportPng;
    QPushButton* Button_ExportSvg;
    QPushButton* Button_ExportSeries;

    // Chooses the file and computes; the Open button asks for it through the dialog provider.
    void openFile(const QString& path);
    // Starts a computation of the chosen file with the window's settings; a running one goes on.
    void compute();
    void cancel();
    bool busy() const { return m_thread.joinable(); }

    const std::vector<analysis::StabilityPoint>& points() const { return m_points; }
    const analysis::FrequencyData& data() const { return m_data; }

    // The exports; each throws Error when the file cannot be written.
    void exportCsv(const QString& path) const;
    void exportPng(const QString& path) const;
    void exportSvg(const QString& path) const;
    void exportSeries(const QString& path) const;

    // Asks where to save (title, filter); empty: cancelled. Qt's dialog unless a test answers.
    std::function<QString(const QString& title, const QString& filter)> chooseSaveFile;

signals:
    void computationFinished();  // results, an error or a cancel are in place

private:
    struct Outcome;
    void finished(std::shared_ptr<Outcome> outcome);
    void setProgress(int permille);
    void showResults();
    void drawChart();
    void exportWith(const QString& title, const QString& filter,
                    void (TForm_Stability::*save)(const QString&) const);

    QString m_path;
    analysis::FrequencyData m_data;
    std::vector<analysis::StabilityPoint> m_points;
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

// The window, created on first use as a window of its own owned by `owner`.
TForm_Stability* stabilityWindow(QWidget* owner);

}  // namespace orvanel
