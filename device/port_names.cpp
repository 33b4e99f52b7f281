#include "device/port_names.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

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
    const QFileInfo link(portsFolder() + QLatin1Char('/') + port.comName);
    if (link.isSymLink() || link.exists()) {
        port.viaLink = true;
        port.systemPath = link.isSymLink() ? link.symLinkTarget() : link.absoluteFilePath();
    } else {
        // In 64 bits: the number comes from the settings file unchecked, INT_MIN included.
        port.systemPath = QStringLiteral("/dev/ttyS%1").arg(static_cast<qint64>(number) - 1);
    }
    port.present = QFileInfo::exists(port.systemPath);
#endif
    return port;
}

}  // namespace orvanel
