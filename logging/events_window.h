#pragma once
// The events window: the event log of this run, newest at the bottom, and the choice of writing
// it to an event file (by default Orvanel_Events.txt beside the log file).
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "logging/event_log.h"
#include "platform/widgets.h"

namespace orvanel {

class EventsWindow : public TForm {
    Q_OBJECT
public:
    explicit EventsWindow(EventLog& log, QWidget* parent = nullptr);

    QPlainTextEdit* EventsView;  // the kept event lines
    QCheckBox* WriteToFile;      // the event file is open while it is ticked
    QLabel* FileLabel;           // the event file's path
    QPushButton* ChooseFile;

    // The event file used when none has been chosen: beside the log file chosen last, else in
    // the current folder.
    static QString defaultFilePath();

    void WriteToFileClick();
    void ChooseFileClick();

protected:
    void FormShow() override { showFile(); }

private:
    void showFile();

    EventLog& m_log;
    QString m_chosen;
};

}  // namespace orvanel
