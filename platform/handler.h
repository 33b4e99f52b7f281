#pragma once
// The one place where failures of program code end: every slot that runs program code goes
// through runHandler, so that no exception crosses the Qt event loop.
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

}  // namespace orvanel
