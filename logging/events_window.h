#pragma once
// The events window: the event log (earlier runs' kept lines, then this run's), newest at the
// bottom, and the choice of writing this run's to an event file (by default Orvanel_Events.txt
// beside the log file). A click on an event tells its time, for the trends to go there.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "logging/event_log.h"
#include "platform/timed_lines_view.h"
#include "platform/widgets.h"

namespace orvanel {

class EventsWindow : public TForm {
    Q_OBJECT
public:
    explicit EventsWindow(EventLog& log, QWidget* parent = nullptr);

    TimedLinesView* EventsView;  // the kept event lines
    QCheckBox* WriteToFile;      // the event file is open while it is ticked
    QLabel* FileLabel;           // the event file's path
    QPushButton* ChooseFile;

    // The event file used when none has been chosen: beside the log file chosen last, else in
    // the current folder.
    static QString defaultFilePath();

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
    QString m_chosen;
};

}  // namespace orvanel
