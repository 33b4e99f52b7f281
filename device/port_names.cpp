/*
 * Finds what a COM number leads to, and keeps the files in the ports folder that say so.
 * resolvePort asks for a network mapping first; without one it takes the COM name itself on
 * Windows, and elsewhere the folder's entry of that name or else a /dev/ttyS device. A resolved
 * port carries the path of its token, not the token, which readSecretFile checks and reads
 * separately. Nothing is cached here, so a changed file counts from the next call.
 */
#include "device/port_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "device/network_address.h"
#include "platform/system_path.h"
#include "platform/whole_file.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orvanel {

namespace {
constexpr qint64 kMappingFileLimit = 4096;  // an address and a path, with room to spare
constexpr qint64 kSecretFileLimit = 4096;

// The suffix keeps a number's files apart from the entry resolvePort looks up as a link:
// COM3-address and COM3-token lie beside COM3.
QString portFile(int number, const char* suffix) {
    return portsFolder() + QStringLiteral("/COM%1").arg(number) + QLatin1String(suffix);
}
}  // namespace

QString portsFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Orvanel_Tavelin/ports");
}

QString networkMappingPath(int number) {
    return portFile(number, "-address");
}

QString tokenPath(int number) {
    return portFile(number, "-token");
}

std::optional<NetworkMapping> readNetworkMapping(int number, QString* error) {
    const QString path = networkMappingPath(number);
    // A missing file leaves error untouched, which is how resolvePort tells a number without a
    // mapping from one whose mapping cannot be read.
    if (!pathExists(path)) return std::nullopt;
    QFile file(QFile::decodeName(systemPath(path)));
    const auto fail = [&](const QString& why) -> std::optional<NetworkMapping> {
        if (error) *error = QStringLiteral("cannot read %1: %2").arg(path, why);
        return std::nullopt;
    };
    // Comes before the open, which on a FIFO would wait for a writer.
    if (!isRegularFile(path)) return fail(QStringLiteral("not a regular file"));
    if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
    // One byte past the limit, so that a file too large is noticed and not silently cut.
    const QByteArray bytes = file.read(kMappingFileLimit + 1);
    if (bytes.size() > kMappingFileLimit) return fail(QStringLiteral("larger than an address"));
    NetworkMapping mapping;
    bool first = true;
    for (QByteArray line : bytes.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty()) continue;
        // The first line with anything on it is the address, whatever it says; it is not parsed
        // here. Later lines of an unknown kind are skipped, and of several certificate lines the
        // last counts.
        if (first) {
            mapping.address = QString::fromUtf8(line);
            first = false;
        } else if (line.startsWith("certificate ")) {
            mapping.certificateFile = QString::fromUtf8(line.mid(12).trimmed());
        }
    }
    if (mapping.address.isEmpty()) return fail(QStringLiteral("it holds no address"));
    return mapping;
}

void writeNetworkMapping(int number, const NetworkMapping& mapping) {
    makeFolders(portsFolder());
    QByteArray bytes = mapping.address.trimmed().toUtf8() + '\n';
    if (!mapping.certificateFile.trimmed().isEmpty())
        bytes += "certificate " + mapping.certificateFile.trimmed().toUtf8() + '\n';
    writeFileWhole(networkMappingPath(number), bytes);
}

void removeNetworkMapping(int number) {
    // The token goes too, or resolvePort would hand it to the next address mapped to this number.
    QFile::remove(QFile::decodeName(systemPath(networkMappingPath(number))));
    removeToken(number);
}

bool hasToken(int number) {
    return isRegularFile(tokenPath(number));
}

void writeToken(int number, const QByteArray& token) {
    makeFolders(portsFolder());
    const QString path = tokenPath(number);
#ifdef Q_OS_UNIX
    // Made for this user alone before the token is in it; the whole-file write keeps the mode.
    const QByteArray name = systemPath(path);
    // The mode given here counts only when the file is created, so fchmod sets it on one that
    // already exists. O_NOFOLLOW makes the open fail on a symbolic link, and without O_TRUNC an
    // earlier token is still there until the write below.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw FileWriteError(path, errno);
    // errno is kept before close, which may change it.
    const int failed = ::fchmod(fd, 0600) != 0 ? errno : 0;
    ::close(fd);
    if (failed) throw FileWriteError(path, failed);
#endif
    // readSecretFile takes this line end off again.
    writeFileWhole(path, token + '\n');
#ifndef Q_OS_UNIX
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
}

void removeToken(int number) {
    QFile::remove(QFile::decodeName(systemPath(tokenPath(number))));
}

std::optional<QByteArray> readSecretFile(const QString& path, QString& error) {
    const auto fail = [&](const QString& why) -> std::optional<QByteArray> {
        error = QStringLiteral("the token file %1 %2").arg(path, why);
        return std::nullopt;
    };
    if (!pathExists(path)) return fail(QStringLiteral("is missing"));
    if (!isRegularFile(path)) return fail(QStringLiteral("is not a regular file"));
#ifdef Q_OS_UNIX
    struct stat info = {};
    if (::stat(systemPath(path).constData(), &info) != 0) return fail(systemErrorText(errno));
    // stat follows links, so the mode of the file itself counts. 0640 is refused for its group
    // read bit and shown as 640.
    if ((info.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) != 0)
        return fail(
            QStringLiteral("may be read or written by others (mode %1): allow its owner alone, chmod 600")
                .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0')));
#endif
    QFile file(QFile::decodeName(systemPath(path)));
    if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot be read: ") + file.errorString());
    QByteArray secret = file.read(kSecretFileLimit + 1);
    if (secret.size() > kSecretFileLimit) return fail(QStringLiteral("is larger than a token"));
    while (secret.endsWith('\n') || secret.endsWith('\r')) secret.chop(1);
    // Tested after the line ends are gone, so a file of bare newlines is empty as well.
    if (secret.isEmpty()) return fail(QStringLiteral("is empty"));
    return secret;
}

ResolvedPort resolvePort(int number) {
    ResolvedPort port;
    port.comName = QStringLiteral("COM%1").arg(number);
    QString mappingError;
    if (const std::optional<NetworkMapping> mapping = readNetworkMapping(number, &mappingError)) {
        // present is set without connecting: whether the address answers shows only when it is
        // opened.
        port.viaLink = port.network = port.present = true;
        port.systemPath = mapping->address;
        port.certificateFile = mapping->certificateFile;
        if (hasToken(number)) port.tokenFile = tokenPath(number);
        return port;
    }
    // A mapping that cannot be read ends the search, as going on could open a local device in
    // place of the network port.
    if (!mappingError.isEmpty()) {
        port.viaLink = port.network = true;
        port.systemPath = networkMappingPath(number);
        port.mappingError = mappingError;
        return port;
    }
#ifdef Q_OS_WIN
    port.systemPath = port.comName;
    port.present = true;  // Windows tells only by opening it
#else
    // Read as the system has the folder's name, which need not be UTF-8.
    const QString link = portsFolder() + QLatin1Char('/') + port.comName;
    const QString target = linkTarget(link);
    // An entry that gives no link target but exists stands for itself. A link whose target is
    // missing still counts as a link, and present then comes out false.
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
    // COM3 without a mapping or a link reads "COM3 (/dev/ttyS2)"; on Windows it is plain "COM3",
    // as path and name are the same there.
    return port.systemPath == port.comName ? port.comName
                                           : QStringLiteral("%1 (%2)").arg(port.comName, port.systemPath);
}

}  // namespace orvanel
