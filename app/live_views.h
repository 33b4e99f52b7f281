#pragma once
// The views that follow a whole run, beside the seed's windows: the device session's trend store
// and event log fed from the receive cycle and the windows' actions from start-up on, and the
// trends and events windows, made when they are first asked for.
#include <QAction>
#include <QObject>
#include <QWidget>
#include <memory>

#include "app/device_session.h"
#include "readings/trend_marks.h"

namespace orvanel {

class TrendsWindow;
class EventsWindow;
class WindowPlaces;
class TForm1_Toolbar;
class TForm4_Control;
class TForm_Graph;
class TForm_Terminal;
class TStats_Form;

class LiveViews : public QObject {
    Q_OBJECT
public:
    // The seed's windows these views join (made by Program before them, outliving them).
    struct Windows {
        TForm1_Toolbar& toolbar;
        TForm_Terminal& monitor;
        TForm4_Control& control;
        TStats_Form& statistics;
        TForm_Graph& plot;
    };
    // folder: the working folder, where the new windows' places are kept.
    LiveViews(DeviceSession& session, const Windows& windows, const QString& folder);
    ~LiveViews() override;

    DeviceSession& session() { return m_session; }
    TrendStore& trends() { return m_session.trends(); }
    EventLog& events() { return m_session.events(); }
    // The event log's marks on the trends' time axis.
    const TrendMarks& marks() const { return m_marks; }
    // The windows, made on first use.
    TrendsWindow& trendsWindow();
    EventsWindow& eventsWindow();

    // Ctrl+T and Ctrl+E in a window of the program.
    void offerShortcuts(QWidget& window);
    // Where the trends, events and Stability windows are put and remembered.
    WindowPlaces& places() { return *m_places; }

signals:
    // The trend store took a line (its newest).
    void trendLineAppended();
    // A recorder's CSV was chosen in the trends window.
    void recorderCsvChosen(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // What the time after the newest line is now: nothing while the next line is not overdue;
    // else why there is none (the port lost or not read, no line come).
    TrendBreak liveGap() const;

private:
    DeviceSession& m_session;
    Windows m_windows;
    TrendMarks m_marks;
    std::unique_ptr<WindowPlaces> m_places;  // outlives the windows it places
    QAction* m_summaryAction = nullptr;      // in the toolbar's Windows menu
    std::unique_ptr<TrendsWindow> m_trendsWindow;
    std::unique_ptr<EventsWindow> m_eventsWindow;
};

}  // namespace orvanel
