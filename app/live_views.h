#pragma once
// The views that follow a whole run, beside the seed's windows: the trend store and the event log
// fed from the receive cycle and the windows' actions from start-up on, and the trends and events
// windows, made when they are first asked for.
#include <QElapsedTimer>
#include <QObject>
#include <QWidget>
#include <memory>

#include "logging/event_log.h"
#include "monitor/trend_marks.h"
#include "monitor/trend_store.h"

namespace orvanel {

class TrendsWindow;
class EventsWindow;
class WindowPlaces;
class StatusLine;

class LiveViews : public QObject {
    Q_OBJECT
public:
    // Connects to the windows and the port component, which must exist already.
    LiveViews();
    ~LiveViews() override;

    TrendStore& trends() { return m_trends; }
    EventLog& events() { return m_events; }
    // The event log's marks on the trends' time axis.
    const TrendMarks& marks() const { return m_marks; }
    // The windows, made on first use.
    TrendsWindow& trendsWindow();
    EventsWindow& eventsWindow();

    // Ctrl+T and Ctrl+E in a window of the program.
    static void offerShortcuts(QWidget& window);
    // Where the trends, events and Stability windows are put and remembered.
    WindowPlaces& places() { return *m_places; }

signals:
    // The trend store took a line (its newest).
    void trendLineAppended();
    // A recorder's CSV was chosen in the trends window.
    void recorderCsvChosen(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void statusLine(const StatusLine& line);
    QString portName() const;

    QElapsedTimer m_sinceStart;  // the monotonic clock of the trends' times
    TrendStore m_trends;
    EventLog m_events;
    TrendMarks m_marks;
    std::unique_ptr<WindowPlaces> m_places;  // outlives the windows it places
    std::unique_ptr<TrendsWindow> m_trendsWindow;
    std::unique_ptr<EventsWindow> m_eventsWindow;
};

}  // namespace orvanel
