#pragma once
// The program as a user at its windows meets it: the windows' titles, where the toolbar's buttons
// are, and the few steps every scene takes the same way.
#include <QPoint>
#include <QString>

#include "desktop.h"

namespace orvanel::e2e {

inline const QString kToolbar = QStringLiteral("   Orvanel Tavelin Toolbar");
inline const QString kMonitor = QStringLiteral("Orvanel Monitor");
inline const QString kControl = QStringLiteral("Orvanel Control");
inline const QString kPortSelect = QStringLiteral("COM Port Select");
inline const QString kEvents = QStringLiteral("Orvanel Events");
inline const QString kPlot = QStringLiteral("DAC Plot");
inline const QString kErrorBox = QStringLiteral("Orvanel_Tavelin");
inline const QString kWarning = QStringLiteral("Warning");

// Client coordinates of the toolbar's buttons.
namespace toolbar {
inline const QPoint Config{44, 28}, Monitor{124, 28}, Statistics{180, 28}, Control{237, 28}, Start{322, 28},
    Stop{378, 28}, Plot{434, 28}, Quit{523, 28};
}
// The events window's Write to file check box, at its bottom left.
inline const QPoint kWriteToFile{14, 341};

// Starts logging into name (in the working folder) through the Start dialog; when the file exists,
// answers the confirmation window with Overwrite.
inline void startLogging(const User& user, const QString& bar, const QString& name, bool exists) {
    user.click(bar, toolbar::Start.x(), toolbar::Start.y());
    const QString dialog = user.window(QStringLiteral("Open Log File"));
    user.key(dialog, QStringLiteral("ctrl+a BackSpace"));
    user.type(dialog, name);
    user.key(dialog, QStringLiteral("Return"));
    if (!exists) return;
    const QString confirm = user.window(QStringLiteral("Open Log File..."));
    user.key(confirm, QStringLiteral("shift+Tab shift+Tab Return"));  // Overwrite, two left of Cancel
}

// Closes every error box that is up; returns how many there were.
inline int dismissErrorBoxes(const User& user) {
    int closed = 0;
    for (const QString& box : user.windows(kErrorBox)) {
        user.key(box, QStringLiteral("Return"));
        ++closed;
    }
    return closed;
}

}  // namespace orvanel::e2e
