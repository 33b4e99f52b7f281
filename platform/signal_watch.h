#pragma once
// Signals from outside turned into events. The handler only writes the signal's number to a
// socket; the event loop reads it there and emits received(), so that no Qt code, no allocation
// and no lock runs inside a signal handler. Where there are no such signals (Windows), nothing is
// watched.
#include <QObject>
#include <vector>

class QSocketNotifier;

namespace orvanel {

class SignalWatch : public QObject {
    Q_OBJECT
public:
    // Watches the signals for as long as it lives, then gives them back the handling they had.
    // One watch at a time in a process.
    explicit SignalWatch(const std::vector<int>& signalNumbers, QObject* parent = nullptr);
    ~SignalWatch() override;
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    bool watching() const { return m_notifier != nullptr; }

signals:
    // On the event loop, once per signal that arrived (signals that come faster than the loop
    // reads them may be told once).
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};

// The signals that ask a program to end: SIGTERM (a session logging out, a system shutting down),
// SIGINT (Ctrl-C in its terminal) and SIGHUP (its terminal closed). Empty where there are none.
std::vector<int> endSignals();

}  // namespace orvanel
