#pragma once
// The summary of a period of the trends: the trends' view, or a range typed in (UTC), computed on a
// worker from a copy of the lines, shown as a report to read, copy or print, and exported as text
// or CSV.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <optional>

#include "analysis/period_summary.h"
#include "platform/widgets.h"

namespace orvanel {

class BackgroundTask;

class SummaryWindow : public TForm {
    Q_OBJECT
public:
    explicit SummaryWindow(const TrendStore& store, QWidget* parent = nullptr);

    QLineEdit* FromEdit;
    QLineEdit* ToEdit;
    QPushButton* ViewButton;  // takes the trends' view
    QPushButton* ComputeButton;
    QPlainTextEdit* Report;
    QLabel* Status;
    QPushButton* CopyButton;
    QPushButton* ExportTextButton;
    QPushButton* ExportCsvButton;

    // The trends' view now, for ViewButton.
    std::function<std::pair<qint64, qint64>()> viewRange;

    // Computes the summary of [fromMs, toMs) in the background and shows it.
    void summarize(qint64 fromMs, qint64 toMs);
    // The range the edits give, or nothing (the status says why).
    std::optional<std::pair<qint64, qint64>> typedRange();
    const std::optional<PeriodSummary>& summary() const { return m_summary; }
    bool computing() const;

    void saveText(const QString& path) const;
    void saveCsv(const QString& path) const;

    // A UTC time as typed: "2026-12-21T02:00:00Z", "2026-12-21 02:00", "2026-12-21".
    static std::optional<qint64> parseUtc(const QString& text);
    static QString utcText(qint64 ms);

signals:
    void computed();

private:
    void exportAs(bool csv);

    const TrendStore& m_store;
    BackgroundTask* m_task;
    std::optional<PeriodSummary> m_summary;
    std::optional<std::pair<qint64, qint64>> m_pending;
};

}  // namespace orvanel
