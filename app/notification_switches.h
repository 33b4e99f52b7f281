#pragma once
// The notification switches' own file, "Tavelin_Notifications.cfg" in the working folder, apart
// from the settings file: one line per kind, "holdover-started=on" or "...=off"; blank lines and
// lines starting with "#" are skipped, and a kind the file does not name is on.
#include <QString>
#include <QStringList>

#include "app/notification_rules.h"

namespace orvanel {

class NotificationSwitchFile {
public:
    static inline const QString kFileName = QStringLiteral("Tavelin_Notifications.cfg");
    // A switch file is a few hundred bytes; a larger one is no switch file and is not read.
    static constexpr qint64 kLargestFile = 4096;

    explicit NotificationSwitchFile(const QString& folder);
    const QString& path() const { return m_path; }

    // The switches the file holds. Never throws: a file that is missing gives all switches on; a
    // line that is no switch is skipped and said in problems, one message each; a file that is no
    // regular file or too large is not read and said.
    NotificationSwitches load(QStringList& problems) const;
    // Writes every switch, whole or not at all: the file there before stays as it was when the
    // write fails. Throws Error with the system's reason.
    void save(const NotificationSwitches& switches) const;

private:
    QString m_path;
};

}  // namespace orvanel
