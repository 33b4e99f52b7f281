// The temporary ports folder, the same on every system; what a link in it is differs (see
// pty_device.h).
#include <QDir>
#include <QFile>

#include "support/pty_device.h"

namespace orvanel::test {

PortsFolder::PortsFolder() {
    m_hadPrevious = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    QDir().mkpath(path());
}

PortsFolder::~PortsFolder() {
    if (m_hadPrevious)
        qputenv("XDG_CONFIG_HOME", m_previous);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

QString PortsFolder::path() const {
    return m_dir.path() + QStringLiteral("/Orvanel_Tavelin/ports");
}

}  // namespace orvanel::test
