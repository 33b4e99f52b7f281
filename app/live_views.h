#pragma once
// The views that follow a whole run, beside the seed's windows: the device session's trend store
// and event log fed from the receive cycle and the windows' actions from start-up on, and the
// trends and events windows, made when they are first asked for.
#include <QObject>
#include <QWidget>
#include <memory>

#include "app/device_session.h"

namespace orvanel {

class TrendsWindow;
class EventsWindow;
class WindowPlaces;

class LiveViews : public QObject {
    Q_OBJECT
public:
    // Connects the session to the windows and the port component, which must exist already.
    explicit LiveViews(DeviceSession& session);
    ~LiveViews() override;

    TrendStore& trends() { return m_session.trends(); }
    EventLog& events() { return m_session.events(); }
    // The windows, made on first use.
    TrendsWindow& trendsWindow();
    EventsWindow& eventsWindow();

    // Ctrl+T and Ctrl+E in a window of the program.
    static void offerShortcuts(QWidget& window);
    // Where the trends, events and Stability windows are put and remembered.
    WindowPlaces& places() { return *m_places; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString portName() const;

    DeviceSession& m_session;
    std::unique_ptr<WindowPlaces> m_places;  // outlives the windows it places
    std::unique_ptr<TrendsWindow> m_trendsWindow;
    std::unique_ptr<EventsWindow> m_eventsWindow;
};

}  // namespace orvanel
