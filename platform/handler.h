#pragma once
// The one place where failures of program code end: every slot that runs program code goes
// through runHandler, so that no exception crosses the Qt event loop.
#include <QPointer>
#include <QString>
#include <functional>

namespace orvanel {

using ErrorReporter = std::function<void(const QString& message)>;

// Shows a failure's message. The default (installed by the user interface) is the critical
// message box; tests swap in a recorder. Returns the reporter that was in place.
ErrorReporter setErrorReporter(ErrorReporter reporter);

// The message as the user sees it: a full stop is added unless it ends with one.
QString errorBoxText(const QString& message);

// Hands a failure's message to the current reporter.
void reportError(const QString& message);

// Runs one handler; a failure ends it and is reported. Returns whether it ran to its end.
bool runHandler(const std::function<void()>& handler);

// Runs the ticks of a repeating timer. A failure is reported once the tick has returned, from the
// event loop: Qt does not fire a timer again while its slot is still running, so a modal error box
// opened inside the tick would stop the timer for as long as the box is up. While the box of an
// earlier failure is still up, a new failure goes to the debug output only, so that a run of bad
// input does not stack one box on another.
class TimerHandler {
public:
    // The report is dropped when context is destroyed before it is due.
    explicit TimerHandler(QObject* context) : m_context(context) {}
    bool run(const std::function<void()>& handler);
    // A failure's box is due or up.
    bool reporting() const { return m_reporting; }

private:
    QPointer<QObject> m_context;
    bool m_reporting = false;
};

}  // namespace orvanel
