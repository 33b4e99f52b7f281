#include "device/port_names.h"

#include <QDir>
#include <QFileInfo>

#include "platform/system_path.h"

namespace orvanel {

QString portsFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Orvanel_Tavelin/ports");
}

ResolvedPort resolvePort(int number) {
    ResolvedPort port;
    port.comName = QStringLiteral("COM%1").arg(number);
#ifdef Q_OS_WIN
    port.systemPath = port.comName;
    port.present = true;  // Windows tells only by opening it
#else
    // Read as the system has the folder's name, which need not be UTF-8.
    const QString link = portsFolder() + QLatin1Char('/') + port.comName;
    const QString target = linkTarget(link);
    if (!target.isEmpty() || pathExists(link)) {
        port.viaLink = true;
        port.systemPath = target.isEmpty() ? QFileInfo(link).absoluteFilePath() : target;
    } else {
        // In 64 bits: the number comes from the settings file unchecked, INT_MIN included.
        port.systemPath = QStringLiteral("/dev/ttyS%1").arg(static_cast<qint64>(number) - 1);
    }
    port.present = pathExists(port.systemPath);
#endif
    return port;
}

QString portDescription(const ResolvedPort& port) {
    return port.systemPath == port.comName ? port.comName
                                           : QStringLiteral("%1 (%2)").arg(port.comName, port.systemPath);
}

}  // namespace orvanel
