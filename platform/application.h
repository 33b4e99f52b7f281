#pragma once
// Application-wide behaviour: the error box, the hint switch and its timings.
#include <QString>

class QApplication;

namespace orvanel {

inline const QString kApplicationTitle = QStringLiteral("Orvanel_Tavelin");

// Installs the error box reporter, the hint filter and style, and the title.
void setUpApplication(QApplication& app);

// The application-wide hint switch: off at start. While off no hint shows anywhere.
void setHintsEnabled(bool on);
bool hintsEnabled();
void setHintHideTime(int milliseconds);
int hintHideTime();
constexpr int kHintDelayMs = 500;

// Asks the event loop to end once the current event has been handled; modal loops end too.
void requestTermination();
// Whether termination was requested since the last reset (for tests, which run no main loop).
bool terminationRequested();
void resetTerminationRequest();

// The desktop session is ending (a Windows logoff or shutdown, a session manager's): from then on
// nothing waits on a box.
void setSessionEnding();
bool sessionEnding();
void resetSessionEnding();  // for tests, which end many programs in one process

// Shows the critical error box for a failure's message.
void showErrorBox(const QString& message);

}  // namespace orvanel
