#pragma once
// The events window: the event log (earlier runs' kept lines, then this run's), newest at the
// bottom, and the choice of writing this run's to an event file (by default Orvanel_Events.txt
// beside the log file). A click on an event tells its time, for the trends to go there.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/timed_lines_view.h"
#include "platform/widgets.h"
#include "records/event_log.h"

namespace orvanel {

class TextFile;

class EventsWindow : public TForm {
    Q_OBJECT
public:
    // log: the device session's event log; logFile: its log file, beside which the event file
    // goes by default. Both outlive the window.
    EventsWindow(EventLog& log, const TextFile& logFile, QWidget* parent = nullptr);

    TimedLinesView* EventsView;  // the kept event lines
    QCheckBox* WriteToFile;      // the event file is open while it is ticked
    QLabel* FileLabel;           // the event file's path
    QPushButton* ChooseFile;

    // The event file used when none has been chosen: beside the log file chosen last, else in
    // the current folder.
    QString defaultFilePath() const;

    void WriteToFileClick();
    void ChooseFileClick();

signals:
    // An event was clicked: its time.
    void eventChosen(qint64 timeMs);

protected:
    void FormShow() override { showFile(); }

private:
    void showFile();

    EventLog& m_log;
    const TextFile& m_logFile;
    QString m_chosen;
};

}  // namespace orvanel
