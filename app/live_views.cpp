#include "app/live_views.h"

#include <QDateTime>

#include "app/Orvanel_Tavelin_Main_Form.h"
#include "control/Control.h"
#include "logging/events_window.h"
#include "logging/serial_log.h"
#include "monitor/Stats.h"
#include "monitor/Terminal.h"
#include "monitor/trends_window.h"

namespace orvanel {

LiveViews::LiveViews() {
    connect(Form_Terminal, &TForm_Terminal::statusLineReceived, this, &LiveViews::statusLine);
    connect(Form_Terminal, &TForm_Terminal::parameterLineReceived, &m_events, &EventLog::parameterLine);
    connect(Form_Terminal, &TForm_Terminal::trendsRequested, this, [this] { trendsWindow().showAndRaise(); });
    connect(Form_Terminal, &TForm_Terminal::eventsRequested, this, [this] { eventsWindow().showAndRaise(); });
    connect(Form4_Control, &TForm4_Control::commandSent, &m_events, &EventLog::commandSent);
    connect(Stats_Form->Button1, &QPushButton::clicked, &m_events, &EventLog::currentStatisticsCleared);
    connect(Stats_Form->Button2, &QPushButton::clicked, &m_events, &EventLog::accumulatedStatisticsCleared);
    setLoggingObserver([this](bool on, const QString& path) {
        if (on)
            m_events.loggingStarted(path);
        else
            m_events.loggingStopped(path);
    });

    TQCCom32* port = Form1_Toolbar->QCCom321;
    connect(port, &TQCCom32::opened, this, [this] { m_events.portOpened(portName()); });
    connect(port, &TQCCom32::portLost, this, [this] { m_events.portLost(portName()); });
    connect(port, &TQCCom32::portBack, this, [this] { m_events.portBack(portName()); });
}

LiveViews::~LiveViews() {
    setLoggingObserver({});
}

TrendsWindow& LiveViews::trendsWindow() {
    if (!m_trendsWindow) m_trendsWindow = std::make_unique<TrendsWindow>(m_trends);
    return *m_trendsWindow;
}

EventsWindow& LiveViews::eventsWindow() {
    if (!m_eventsWindow) m_eventsWindow = std::make_unique<EventsWindow>(m_events);
    return *m_eventsWindow;
}

void LiveViews::statusLine(const StatusLine& line) {
    // Every field converts: the monitor has taken the whole line in before it published it.
    m_trends.append(QDateTime::currentMSecsSinceEpoch(),
                    {line.fllState(), line.dacValue(), line.sampledFrequency(), line.timestamp(),
                     line.holdoverCounter()});
    m_events.statusLine(line);
    if (!m_trendsWindow) return;
    m_trendsWindow->storeChanged();
    // The statistics' averaging cycle: it ends at an adjustment, never in holdover.
    if (line.fllState() != 'H' && line.frequencyChange() != '.') m_trendsWindow->averagingCycleEnded();
}

// The device as it was opened: a lost port is named by what went away, not by what its link
// names by then.
QString LiveViews::portName() const {
    const ResolvedPort& port = Form1_Toolbar->QCCom321->OpenedPort();
    return port.systemPath == port.comName ? port.comName
                                           : QStringLiteral("%1 (%2)").arg(port.comName, port.systemPath);
}

}  // namespace orvanel
