/*
 * Shows the event log in a view and keeps a tick box, a path label and a file chooser in step with
 * whether that log is also being written to a file. Lines reach the view by two ways: a refill
 * from the log's kept lines when the window is made or the log is restored, and an append for each
 * line added later. Ticking, choosing and a write failure go through the log first or set the box,
 * and then call showFile, which works the label out afresh from the log and the chosen path.
 */
#include "logging/events_window.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/dialogs.h"
#include "platform/handler.h"
#include "platform/text_file.h"

namespace orvanel {

namespace {
// The event file's path on one line as wide as the window gives it: shortened in its middle
// where it is longer, the whole path its tooltip, so that a deep folder does not make the window
// wider than the screen.
class PathLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Sixteen average characters is the least width asked for, whatever the text, which lets the
    // layout shrink the label below its full path.
    QSize minimumSizeHint() const override {
        return {fontMetrics().averageCharWidth() * 16, QLabel::minimumSizeHint().height()};
    }
    QSize sizeHint() const override {
        return {qMin(QLabel::sizeHint().width(), fontMetrics().averageCharWidth() * 60),
                QLabel::sizeHint().height()};
    }

protected:
    // A path that fits is left to QLabel's own painting. A longer one is drawn here from a
    // shortened copy, so text() still holds the whole path.
    void paintEvent(QPaintEvent* event) override {
        const QRect area = contentsRect();
        if (fontMetrics().horizontalAdvance(text()) <= area.width()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                              fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()),
                              foregroundRole());
    }
};
}  // namespace

EventsWindow::EventsWindow(EventLog& log, const TextFile& logFile, QWidget* parent)
    : TForm(parent), m_log(log), m_logFile(logFile) {
    setObjectName(QStringLiteral("EventsWindow"));
    setWindowTitle(QStringLiteral("Orvanel Events"));
    setFont(uiFont(11));
    resize(760, 360);

    EventsView = new TimedLinesView(this);
    EventsView->setObjectName(QStringLiteral("EventsView"));
    // A line wider than the view wraps: sliding sideways would hide every line's time.
    EventsView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    EventsView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The view drops its oldest block past this count, the same limit the log's own constant
    // gives, so appending does not grow it without end.
    EventsView->setMaximumBlockCount(EventLog::kKeptLines);
    EventsView->setFont(fixedFont(12));
    WriteToFile = new QCheckBox(QStringLiteral("Write to file"), this);
    WriteToFile->setObjectName(QStringLiteral("WriteToFile"));
    WriteToFile->setToolTip(QStringLiteral("Appends every event to the file, one line each, as it happens."));
    FileLabel = new PathLabel(this);
    FileLabel->setObjectName(QStringLiteral("FileLabel"));
    FileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ChooseFile = new QPushButton(QStringLiteral("Choose File..."), this);
    ChooseFile->setObjectName(QStringLiteral("ChooseFile"));

    auto* row = new QHBoxLayout;
    row->addWidget(WriteToFile);
    row->addWidget(FileLabel, 1);
    row->addWidget(ChooseFile);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(EventsView, 1);
    layout->addLayout(row);

    // Clears before filling, since a restored log may hold lines the view already shows; without
    // that they would appear twice.
    const auto fill = [this] {
        EventsView->clear();
        for (const QString& line : m_log.lines()) EventsView->appendPlainText(line);
    };
    fill();
    connect(&log, &EventLog::added, EventsView, &QPlainTextEdit::appendPlainText);
    connect(&log, &EventLog::restored, this, fill);
    connect(EventsView, &TimedLinesView::timeChosen, this, &EventsWindow::eventChosen);
    connect(&log, &EventLog::fileFailed, this, [this](const QString& message) {
        WriteToFile->setChecked(false);
        showFile();
        reportError(message);
    });
    onClick(WriteToFile, this, [this] { WriteToFileClick(); });
    onClick(ChooseFile, this, [this] { ChooseFileClick(); });
    showFile();
}

// With a log file at /data/run.txt the event file goes in /data. An empty log path falls back to
// the current folder.
QString EventsWindow::defaultFilePath() const {
    const QString log = m_logFile.path();
    const QString folder = log.isEmpty() ? QDir::currentPath() : QFileInfo(log).absolutePath();
    return QDir(folder).filePath(EventLog::defaultFileName());
}

// Runs after the box has changed, so isChecked() is the state the user now wants.
void EventsWindow::WriteToFileClick() {
    if (!WriteToFile->isChecked()) {
        m_log.closeFile();
        showFile();
        return;
    }
    // A file that cannot be opened must not leave the box ticked. The box and label are put right
    // first, then the error goes on to the caller.
    try {
        m_log.openFile(m_chosen.isEmpty() ? defaultFilePath() : m_chosen);
    } catch (...) {
        WriteToFile->setChecked(false);
        showFile();
        throw;
    }
    showFile();
}

void EventsWindow::ChooseFileClick() {
    const QString current = m_chosen.isEmpty() ? defaultFilePath() : m_chosen;
    OpenFileRequest request;
    request.title = QStringLiteral("Event Log File");
    request.initialDir = QFileInfo(current).absolutePath();
    request.fileName = QFileInfo(current).fileName();
    request.defaultExt = QStringLiteral("txt");
    request.filter = QStringLiteral("*.*");
    const auto chosen = dialogs().openFile(request);
    if (!chosen) return;
    m_chosen = *chosen;
    // A name typed as "events" becomes "events.txt", while "events.log" keeps its own ending.
    if (QFileInfo(m_chosen).suffix().isEmpty()) m_chosen += QStringLiteral(".txt");
    if (WriteToFile->isChecked()) WriteToFileClick();  // the chosen file takes over at once
    showFile();
}

// The open file's path comes first, then the chosen one, then the default, so the label names the
// file in use or the one a tick would open.
void EventsWindow::showFile() {
    const QString path =
        m_log.fileOpen() ? m_log.filePath() : (m_chosen.isEmpty() ? defaultFilePath() : m_chosen);
    FileLabel->setText(QDir::toNativeSeparators(path));
    FileLabel->setToolTip(FileLabel->text());
}

}  // namespace orvanel
