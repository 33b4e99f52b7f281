#pragma once
// The monitor window: the live state of the FLL as its device session's receive cycle reads it.
// Its Timer1 runs exactly while it is shown, and each tick asks the session for one cycle.
#include <QLabel>
#include <QTimer>
#include <array>

#include "platform/handler.h"
#include "platform/widgets.h"
#include "readings/receive_source.h"

class QAction;
class QMenu;

namespace orvanel {

class TQCCom32;
class WindowShell;

class TForm_Terminal : public TForm {
    Q_OBJECT
public:
    // shell: the program around the window (its place, the toolbar's Config button). port: the
    // port component on the session's link, which opens it when the window is shown (its
    // "Warning" box) and tells of its loss. session: the device session whose receive cycle this
    // window ticks and shows. All three outlive the window.
    TForm_Terminal(WindowShell& shell, TQCCom32* port, ReceiveSource& session, QWidget* parent = nullptr);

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

    void TerminalShow();
    void Terminal_Close();
    // One tick: the session runs one receive cycle, which this window shows as it goes. A failure
    // (a field that is no hex number, a log write that fails) throws once the read's lines are
    // in; the timer runs it through m_tickHandler, so that the error box does not hold the cycle
    // back.
    void Timer1_Process();

    // Seconds until the next status line is due; 0 when it is overdue.
    int updateCountdown() const { return m_session.receiveCycle().countdown(); }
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
    void trendsRequested();
    void eventsRequested();

protected:
    void FormShow() override { TerminalShow(); }
    void FormClose() override { Terminal_Close(); }

private:
    void showStatusText(const QByteArray& text36);
    void showLetterField(int field, const FieldShow& show);
    void showNumberField(int field, int value);
    void drawFieldTitles(QPainter& painter, const QSize& size) const;
    void showPortLost();
    void showPortBack();

    TLabel* fieldLabel(int field) const;

    WindowShell& m_shell;
    TQCCom32* m_port;
    ReceiveSource& m_session;
    QString m_portLostAt;
    TimerHandler m_tickHandler{this};
};

extern TForm_Terminal* Form_Terminal;

}  // namespace orvanel
