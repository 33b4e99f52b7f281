/*
 * Keeps the on/off state of each notification kind in a small text file of name=on and name=off
 * lines. Loading starts with everything on and lets each good line set one kind, so a missing,
 * oversized or unreadable file leaves that default in place, and what was wrong is added to the
 * caller's list. Saving goes through the same table that names are looked up in, so what it writes
 * reads back as the same switches.
 */
#include "app/notification_switches.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/errors.h"
#include "platform/whole_file.h"

namespace orvanel {

namespace {
// The match is exact, case included; null for an unknown name, which load then reports as a bad
// line.
const NotificationKindInfo* kindNamed(const QByteArray& key) {
    for (const NotificationKindInfo& info : kNotificationKindInfo)
        if (key == info.key) return &info;
    return nullptr;
}

// At most this much of a bad line goes into its message.
constexpr qsizetype kTextShown = 60;
}  // namespace

NotificationSwitchFile::NotificationSwitchFile(const QString& folder)
    : m_path(QDir(folder).filePath(kFileName)) {}

NotificationSwitches NotificationSwitchFile::load(QStringList& problems) const {
    NotificationSwitches switches;
    const QFileInfo info(m_path);
    if (!info.exists()) return switches;
    // A named pipe or a device would keep the read waiting, or never end it.
    if (!info.isFile()) {
        problems << QStringLiteral("%1 is no regular file; every notification is on.").arg(m_path);
        return switches;
    }
    if (info.size() > kLargestFile) {
        problems << QStringLiteral("%1 is larger than a switch file (%2 bytes); every notification is on.")
                        .arg(m_path)
                        .arg(info.size());
        return switches;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("%1 cannot be read: %2; every notification is on.")
                        .arg(m_path, file.errorString());
        return switches;
    }
    // The read is capped as well, since the file can grow after its size was checked.
    const QList<QByteArray> lines = file.read(kLargestFile).split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        // Trimming also takes off the carriage return of a CRLF file, which would otherwise spoil
        // the value.
        const QByteArray line = lines[n].trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const int equals = line.indexOf('=');
        // "holdover-started = off" has its sign past 0 and gives both parts; "=on" (0) and a line
        // without a sign (-1) give no kind.
        const NotificationKindInfo* kind = equals > 0 ? kindNamed(line.left(equals).trimmed()) : nullptr;
        const QByteArray value = equals > 0 ? line.mid(equals + 1).trimmed() : QByteArray();
        if (kind && (value == "on" || value == "off")) {
            // A kind named twice keeps its last value.
            switches.set(kind->kind, value == "on");
            continue;
        }
        const QString shown = QString::fromUtf8(line.left(kTextShown)) +
                              (line.size() > kTextShown ? QStringLiteral("...") : QString());
        problems
            << QStringLiteral(
                   "%1, line %2: '%3' is no notification switch (name=on or name=off); the line is skipped.")
                   .arg(m_path)
                   .arg(n + 1)
                   .arg(shown);
    }
    return switches;
}

void NotificationSwitchFile::save(const NotificationSwitches& switches) const {
    QByteArray text = "# Desktop notifications of Orvanel Tavelin: on or off\n";
    for (const NotificationKindInfo& info : kNotificationKindInfo)
        text += QByteArray(info.key) + (switches.on(info.kind) ? "=on\n" : "=off\n");
    writeFileWhole(m_path, text);
}

}  // namespace orvanel
