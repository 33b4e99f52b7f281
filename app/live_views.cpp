#include "app/live_views.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMenu>
#include <cstdio>

#include "app/Orvanel_Tavelin_Main_Form.h"
#include "app/event_marks.h"
#include "app/window_places.h"
#include "control/Control.h"
#include "logging/Graph.h"
#include "logging/events_window.h"
#include "monitor/Stats.h"
#include "monitor/Terminal.h"
#include "monitor/trends_window.h"
#include "platform/errors.h"
#include "platform/handler.h"

namespace orvanel {

LiveViews::LiveViews(DeviceSession& session, const Windows& windows, const QString& folder)
    : m_session(session), m_windows(windows) {
    TForm1_Toolbar* toolbar = &m_windows.toolbar;
    TForm_Terminal* monitor = &m_windows.monitor;
    EventLog& events = m_session.events();
    connect(&events, &EventLog::added, this, [this](const QString& line) {
        if (auto mark = markOf(line)) m_marks.add(std::move(*mark));
    });
    connect(&events, &EventLog::restored, this, [this] { markAll(m_marks, m_session.events().lines()); });
    events.programStarted(QStringLiteral(ORVANEL_VERSION));
    // However the event loop ends (Quit, the toolbar's close box, the session ending), the event
    // log says so while its file is still open: a restart then shows the hours between.
    connect(qApp, &QCoreApplication::aboutToQuit, &events, &EventLog::programEnded);
    // The new windows' places, in a file of their own beside the settings file, which keeps its
    // nine lines. The Stability window is made by the toolbar when first asked for.
    m_places = std::make_unique<WindowPlaces>(folder, toolbar);
    toolbar->installEventFilter(this);
    // At the end nothing waits on a box (the session may be ending): a failure goes to the standard
    // error.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        try {
            m_places->save();
        } catch (const Error& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                         qPrintable(errorBoxText(e.message())));
        }
    });
    connect(&m_session, &DeviceSession::trendsChanged, this, [this] {
        emit trendLineAppended();
        if (m_trendsWindow) m_trendsWindow->storeChanged();
    });
    connect(&m_session, &DeviceSession::averagingCycleEnded, this, [this] {
        if (m_trendsWindow) m_trendsWindow->averagingCycleEnded();
    });
    connect(monitor, &TForm_Terminal::trendsRequested, this, [this] { trendsWindow().showAndRaise(); });
    connect(monitor, &TForm_Terminal::eventsRequested, this, [this] { eventsWindow().showAndRaise(); });
    // Where a user looks for them: the toolbar Monitor button's menu, as the Plot button has one;
    // and Ctrl+T, Ctrl+E in every window.
    QPushButton* monitorButton = toolbar->Button2_Monitor;
    monitorButton->addActions({monitor->TrendsAction, monitor->EventsAction});
    monitorButton->setContextMenuPolicy(Qt::ActionsContextMenu);
    // And the toolbar's Windows menu, with the period summary.
    m_summaryAction = new QAction(QStringLiteral("Summary of the Period..."), this);
    m_summaryAction->setObjectName(QStringLiteral("SummaryAction"));
    connect(m_summaryAction, &QAction::triggered, this,
            [this] { runHandler([this] { trendsWindow().SummaryButton->click(); }); });
    QMenu* windowsMenu = toolbar->WindowsMenu;
    windowsMenu->insertActions(toolbar->StabilityAction,
                               {monitor->TrendsAction, monitor->EventsAction, m_summaryAction});
    windowsMenu->insertSeparator(toolbar->StabilityAction);
    setBackgroundHint(
        toolbar,
        QStringLiteral("Windows (above Quit): Trends (Ctrl+T), Event Log (Ctrl+E), Summary of the Period, "
                       "Frequency Stability"));
    for (QWidget* window :
         {static_cast<QWidget*>(toolbar), static_cast<QWidget*>(&m_windows.control),
          static_cast<QWidget*>(&m_windows.statistics), static_cast<QWidget*>(&m_windows.plot)})
        offerShortcuts(*window);
    connect(m_windows.statistics.Button1, &QPushButton::clicked, &events,
            &EventLog::currentStatisticsCleared);
    connect(m_windows.statistics.Button2, &QPushButton::clicked, &events,
            &EventLog::accumulatedStatisticsCleared);
}

LiveViews::~LiveViews() = default;

void LiveViews::offerShortcuts(QWidget& window) {
    // An application-wide shortcut works while one of the widgets it was added to is shown.
    window.addActions({m_windows.monitor.TrendsAction, m_windows.monitor.EventsAction});
}

namespace {
// Where a window goes the first time, from the toolbar's outer bottom-left corner.
constexpr QPoint kTrendsBelowToolbar{40, 30}, kEventsBelowToolbar{60, 300}, kStabilityBelowToolbar{20, 20};
}  // namespace

bool LiveViews::eventFilter(QObject* watched, QEvent* event) {
    // A window the toolbar owns is polished before it is first shown.
    if (watched == &m_windows.toolbar && event->type() == QEvent::ChildPolished)
        if (auto* form = qobject_cast<TForm*>(static_cast<QChildEvent*>(event)->child());
            form && form->objectName() == QStringLiteral("Form_Stability"))
            m_places->manage(*form, kStabilityBelowToolbar);
    return false;
}

TrendsWindow& LiveViews::trendsWindow() {
    if (!m_trendsWindow) {
        m_trendsWindow = std::make_unique<TrendsWindow>(m_session.trends());
        m_trendsWindow->setMarks(&m_marks);
        m_trendsWindow->setLiveEdge([this] { return liveGap(); });
        connect(m_trendsWindow.get(), &TrendsWindow::recorderCsvChosen, this, &LiveViews::recorderCsvChosen);
        offerShortcuts(*m_trendsWindow);
        m_places->manage(*m_trendsWindow, kTrendsBelowToolbar);
    }
    return *m_trendsWindow;
}

EventsWindow& LiveViews::eventsWindow() {
    if (!m_eventsWindow) {
        m_eventsWindow = std::make_unique<EventsWindow>(m_session.events(), m_session.log().file());
        // A click on an event moves the trends to it.
        connect(m_eventsWindow.get(), &EventsWindow::eventChosen, this, [this](qint64 timeMs) {
            trendsWindow().showAndRaise();
            trendsWindow().showTime(timeMs);
        });
        offerShortcuts(*m_eventsWindow);
        m_places->manage(*m_eventsWindow, kEventsBelowToolbar);
    }
    return *m_eventsWindow;
}

TrendBreak LiveViews::liveGap() const {
    SerialLink& link = m_session.link();
    if (link.lost()) return TrendBreak::PortLost;
    if (!m_session.receiving() || !link.isOpen()) return TrendBreak::NotRead;
    const ReceiveCycle& cycle = m_session.receiveCycle();
    const std::optional<qint64> since = cycle.sinceLastLineMs();
    // No line yet in this run: what the store has is of a run before.
    if (!since) return m_session.trends().empty() ? TrendBreak::None : TrendBreak::RunStart;
    if (cycle.countdown() > 0 || *since <= cycle.cycleSeconds() * 1000 + TrendStore::kLateMs)
        return TrendBreak::None;
    return TrendBreak::NoLine;
}

}  // namespace orvanel
