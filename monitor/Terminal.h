#pragma once
// The monitor window: the live state of the FLL, and the receive cycle, the one place where the
// program reads from the serial port.
#include <QLabel>
#include <QTimer>
#include <array>

#include "device/report_lines.h"
#include "monitor/frequency_stats.h"
#include "monitor/receive_cycle.h"
#include "monitor/receive_listener.h"
#include "platform/handler.h"
#include "platform/widgets.h"

class QAction;
class QMenu;

namespace orvanel {

class TQCCom32;

class TForm_Terminal : public TForm {
    Q_OBJECT
public:
    // port: the serial port component the receive cycle reads (the toolbar's).
    // statistics: the device session's, which this window's receive cycle keeps up.
    // cycle: the device session's receive cycle, which this window ticks and shows.
    TForm_Terminal(TQCCom32* port, FrequencyStatistics& statistics, ReceiveCycle& cycle,
                   QWidget* parent = nullptr);
    // Who takes what the receive cycle read, beyond this window: the log and the control window.
    void setReceiveListener(ReceiveListener* listener) { m_listener = listener; }

    TMemo* Memo1;           // the last 100 status lines
    QLabel* StaticText1;    // "Seconds Until Next Update:"
    TGauge* Gauge1;         // the countdown to the next status line, as a pie
    TLabel* Label11_Timer;  // the countdown in seconds, "Wait" when a line is due
    TPicture* Image1;       // the field titles, with leader lines up to the fields' columns in Memo1
    TLabel* Label1;         // FLL state
    TLabel* Label2;         // alarm latch
    TLabel* Label3;         // DAC value
    TLabel* Label4;         // frequency change
    TLabel* Label5;         // change type
    TLabel* Label6;         // sampled frequency
    TLabel* Label7;         // sample counter
    TLabel* Label8;         // accumulated frequency difference
    TLabel* Label9;         // timestamp
    TLabel* Label10;        // holdover counter
    TLabel* Label12_Port;   // empty while the port is well; whether it was lost, and when it was back
    QTimer* Timer1;         // the receive cycle, once a second while the window is shown

    // The frequency statistics of the received status lines; the statistics window shows them.
    FrequencyStatistics& Stats;

    void TerminalShow();
    void Terminal_Close();
    // One tick of the receive cycle. A failure (a field that is no hex number, a log write that
    // fails) throws and ends the tick there; the timer runs it through m_tickHandler, so that the
    // error box does not hold the cycle back.
    void Timer1_Process();

    // Seconds until the next status line is due; 0 when it is overdue.
    int updateCountdown() const { return m_cycle.countdown(); }
    // Where the leader lines meet the top edge of the field-title picture, in window coordinates:
    // the middle of each field's columns in Memo1.
    std::array<double, 10> leaderLineX() const;

    // The trends and the event log (Ctrl+T, Ctrl+E), in the window's context menu (right click
    // beside the text view) and in the text view's own.
    QAction* TrendsAction;
    QAction* EventsAction;
    // The text view's context menu as a right click shows it: Copy and Select All, then the two.
    QMenu* textViewMenu();

signals:
    // What the receive cycle decoded, published once the window has taken in the whole line, so
    // that every field of it converts. A line whose handling failed is not published.
    void statusLineReceived(const orvanel::StatusLine& line);
    void parameterLineReceived(const orvanel::ParameterLine& line);
    void trendsRequested();
    void eventsRequested();
    // The window was closed: the receive cycle reads nothing until it is shown again.
    void receivingStopped();

protected:
    void FormShow() override { TerminalShow(); }
    void FormClose() override { Terminal_Close(); }

private:
    void statusLine(const StatusLine& line);
    void parameterLine(const ParameterLine& line);
    void drawFieldTitles(QPainter& painter, const QSize& size) const;
    void showPortLost();
    void showPortBack();

    TQCCom32* m_port;
    ReceiveCycle& m_cycle;
    ReceiveListener* m_listener = nullptr;
    QString m_portLostAt;
    TimerHandler m_tickHandler{this};
};

extern TForm_Terminal* Form_Terminal;

}  // namespace orvanel
