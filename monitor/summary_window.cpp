/*
 * Takes a UTC period, has it summarized in the background and shows the resulting report. The
 * period comes from the trends' view or from the two edits, and both ways end in summarize, which
 * rewrites the edits and either starts the task or parks the request in m_pending. When the task
 * is done, its callback runs the parked request if there is one, and otherwise stores the result
 * in m_summary and fills Report. Saving and exporting work from m_summary, so they write the
 * period last computed even if the edits have been changed since.
 */
#include "monitor/summary_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QHBoxLayout>
#include <QTime>
#include <QVBoxLayout>
#include <memory>

#include "platform/background_task.h"
#include "platform/dialogs.h"
#include "platform/handler.h"
#include "platform/utc_time.h"
#include "platform/whole_file.h"

namespace orvanel {

// The store is held by reference and must outlive the window. The task is a child of the window,
// so it goes when the window does.
SummaryWindow::SummaryWindow(const TrendStore& store, QWidget* parent)
    : TForm(parent), m_store(store), m_task(new BackgroundTask(this)) {
    setObjectName(QStringLiteral("SummaryWindow"));
    setWindowTitle(QStringLiteral("Orvanel Trends Summary"));
    setFont(uiFont(11));
    resize(760, 640);  // the whole report of a day, without scrolling

    FromEdit = new QLineEdit(this);
    FromEdit->setObjectName(QStringLiteral("FromEdit"));
    ToEdit = new QLineEdit(this);
    ToEdit->setObjectName(QStringLiteral("ToEdit"));
    for (QLineEdit* edit : {FromEdit, ToEdit}) {
        edit->setToolTip(QStringLiteral("UTC: 2026-12-21T02:00:00Z, 2026-12-21 02:00 or 2026-12-21"));
        edit->setMinimumWidth(170);
    }
    ViewButton = new QPushButton(QStringLiteral("&The Trends' View"), this);
    ViewButton->setObjectName(QStringLiteral("ViewButton"));
    ViewButton->setToolTip(QStringLiteral("The period the trends show now"));
    ComputeButton = new QPushButton(QStringLiteral("&Compute"), this);
    ComputeButton->setObjectName(QStringLiteral("ComputeButton"));
    Report = new QPlainTextEdit(this);
    Report->setObjectName(QStringLiteral("Report"));
    Report->setReadOnly(true);
    Report->setLineWrapMode(QPlainTextEdit::NoWrap);
    Report->setFont(fixedFont(12));
    Status = new QLabel(this);
    Status->setObjectName(QStringLiteral("Status"));
    CopyButton = new QPushButton(QStringLiteral("C&opy"), this);
    CopyButton->setObjectName(QStringLiteral("CopyButton"));
    ExportTextButton = new QPushButton(QStringLiteral("Export &Text..."), this);
    ExportTextButton->setObjectName(QStringLiteral("ExportTextButton"));
    ExportCsvButton = new QPushButton(QStringLiteral("Export C&SV..."), this);
    ExportCsvButton->setObjectName(QStringLiteral("ExportCsvButton"));

    auto* range = new QHBoxLayout;
    auto* fromLabel = new QLabel(QStringLiteral("&From (UTC):"), this);
    fromLabel->setBuddy(FromEdit);
    auto* toLabel = new QLabel(QStringLiteral("t&o:"), this);
    toLabel->setBuddy(ToEdit);
    range->addWidget(fromLabel);
    range->addWidget(FromEdit);
    range->addWidget(toLabel);
    range->addWidget(ToEdit);
    range->addWidget(ViewButton);
    range->addWidget(ComputeButton);
    range->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Status, 1);
    bottom->addWidget(CopyButton);
    bottom->addWidget(ExportTextButton);
    bottom->addWidget(ExportCsvButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(range);
    layout->addWidget(Report, 1);
    layout->addLayout(bottom);

    // viewRange is set from outside; while it is empty the button does nothing, as calling an
    // empty std::function would throw.
    onClick(ViewButton, this, [this] {
        if (viewRange) {
            const auto [from, to] = viewRange();
            summarize(from, to);
        }
    });
    // Shared by Compute and by Return in either edit. On bad input typedRange has already put the
    // reason in Status, so nothing more is done here.
    const auto typed = [this] {
        if (const auto range = typedRange()) summarize(range->first, range->second);
    };
    onClick(ComputeButton, this, typed);
    connect(FromEdit, &QLineEdit::returnPressed, this, typed);
    connect(ToEdit, &QLineEdit::returnPressed, this, typed);
    onClick(CopyButton, this, [this] { QApplication::clipboard()->setText(Report->toPlainText()); });
    onClick(ExportTextButton, this, [this] { exportAs(false); });
    onClick(ExportCsvButton, this, [this] { exportAs(true); });
    // There is nothing to copy or export before the first summary. The callback in summarize
    // enables them, and they stay enabled if a later computation fails.
    for (QPushButton* b : {CopyButton, ExportTextButton, ExportCsvButton}) b->setEnabled(false);
}

// Milliseconds are dropped: 1500 gives "1970-01-01T00:00:01Z", which parseUtc reads back as 1000.
// A period with odd milliseconds therefore changes slightly when it goes through the edits.
QString SummaryWindow::utcText(qint64 ms) {
    return utcFromMSecs(ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QLatin1Char('Z');
}

// Strips a trailing "UTC" or "Z" in either case, then wants a date and at most one time; a date
// alone means midnight. Empty or unreadable text gives nothing.
std::optional<qint64> SummaryWindow::parseUtc(const QString& typed) {
    QString text = typed.trimmed();
    // The suffix must go before the T is replaced below, or "UTC" would turn into "U C" and be
    // split into extra parts.
    if (text.endsWith(QLatin1String("UTC"), Qt::CaseInsensitive)) text.chop(3);
    text = text.trimmed();
    if (text.endsWith(QLatin1Char('Z'), Qt::CaseInsensitive)) text.chop(1);
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > 2) return std::nullopt;
    const QDate date = QDate::fromString(parts[0], QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) return std::nullopt;
    QTime time(0, 0);
    if (parts.size() == 2) {
        time = QTime::fromString(parts[1], QStringLiteral("HH:mm:ss"));
        if (!time.isValid()) time = QTime::fromString(parts[1], QStringLiteral("HH:mm"));
        if (!time.isValid()) return std::nullopt;
    }
    // Counting whole days from the Julian day of 1970-01-01 keeps the local time zone out of it.
    // For 1970-01-02 02:00 that is 1 * 86400000 + 7200000 = 93600000.
    constexpr qint64 kUnixEpochJulianDay = 2440588;
    return (date.toJulianDay() - kUnixEpochJulianDay) * 86400000 + time.msecsSinceStartOfDay();
}

// When both edits are unreadable, From is the one reported. An end equal to the start is refused
// too, since the period is half open and would hold nothing.
std::optional<std::pair<qint64, qint64>> SummaryWindow::typedRange() {
    const auto from = parseUtc(FromEdit->text()), to = parseUtc(ToEdit->text());
    if (!from || !to) {
        Status->setText(QStringLiteral("%1 is no UTC time such as 2026-12-21T02:00:00Z")
                            .arg(!from ? QStringLiteral("From") : QStringLiteral("To")));
        return std::nullopt;
    }
    if (*to <= *from) {
        Status->setText(QStringLiteral("The period ends before it begins"));
        return std::nullopt;
    }
    return std::make_pair(*from, *to);
}

// A parked request counts as computing, so a caller that waits on this does not stop between two
// runs.
bool SummaryWindow::computing() const {
    return m_task->running() || m_pending.has_value();
}

// The edits are rewritten at once, even when the computation has to wait, so they show the latest
// request while Report may still show an older one.
void SummaryWindow::summarize(qint64 fromMs, qint64 toMs) {
    FromEdit->setText(utcText(fromMs));
    ToEdit->setText(utcText(toMs));
    if (m_task->running()) {
        // One slot is enough: if B and then C are asked for while A runs, C replaces B, A's result
        // is dropped and C is computed next.
        m_pending = std::make_pair(fromMs, toMs);  // once the one under way is done
        return;
    }
    m_pending.reset();
    Status->setText(QStringLiteral("Computing..."));
    // The lines are copied here (a few megabytes at most), so that the store takes new lines meanwhile.
    auto lines = std::make_shared<const TrendStore>(m_store);
    // The worker reads the shared copy and plain numbers, not the window. The second function
    // touches the widgets and has to run on the GUI thread.
    m_task->start([lines, fromMs, toMs](TaskControl&) { return summarizePeriod(*lines, fromMs, toMs); },
                  [this](TaskOutcome<PeriodSummary> outcome) {
                      // The outcome belongs to a period no longer wanted, so it is dropped whether
                      // it succeeded or failed. The task must no longer report running here, or
                      // summarize would park the request again.
                      if (m_pending) {
                          const auto [from, to] = *m_pending;
                          summarize(from, to);
                          return;
                      }
                      // A failure leaves m_summary and Report as they were, so an export still
                      // matches the report on show.
                      if (!outcome.value) {
                          Status->setText(QStringLiteral("Not computed: %1").arg(outcome.errorMessage()));
                          return;
                      }
                      // Stored before computed() is emitted, so that a slot can read summary()
                      // straight away.
                      m_summary = std::move(outcome.value);
                      Report->setPlainText(summaryText(*m_summary));
                      Status->setText(QStringLiteral("Computed at %1")
                                          .arg(utcText(QDateTime::currentMSecsSinceEpoch())));
                      for (QPushButton* b : {CopyButton, ExportTextButton, ExportCsvButton}) b->setEnabled(true);
                      emit computed();
                  });
}

// Writes nothing without a summary. Line feeds become CR LF in the file, while Report shows
// summaryText's own.
void SummaryWindow::saveText(const QString& path) const {
    if (m_summary) writeFileWhole(path, summaryText(*m_summary).replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8());
}

void SummaryWindow::saveCsv(const QString& path) const {
    if (m_summary) writeFileWhole(path, summaryCsv(*m_summary));
}

// The suggested name takes its day from the computed summary, not from the edits: a period from
// 2026-12-21T02:00:00Z gives "Orvanel_Summary_20261221.csv". Periods that start on the same day
// get the same suggestion.
void SummaryWindow::exportAs(bool csv) {
    if (!m_summary) return;
    const QString stamp = utcFromMSecs(m_summary->fromMs).toString(QStringLiteral("yyyyMMdd"));
    const auto path = dialogs().saveFile({csv ? QStringLiteral("Export CSV") : QStringLiteral("Export Text"),
                                          QDir::toNativeSeparators(QDir::currentPath()),
                                          QStringLiteral("Orvanel_Summary_%1.%2").arg(stamp, csv ? "csv" : "txt"),
                                          csv ? QStringLiteral("csv") : QStringLiteral("txt"),
                                          csv ? QStringLiteral("CSV text (*.csv)") : QStringLiteral("Text (*.txt)")});
    if (!path || path->isEmpty()) return;
    if (csv)
        saveCsv(*path);
    else
        saveText(*path);
}

}  // namespace orvanel
