#include "sim/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "device/device_format.h"

namespace orvanel::sim {

// A program that sets the terminal's speed finds the device's there.
static_assert(device_format::kBaud == 4800, "B4800 below is the device's speed");

bool PtyPort::open(QString& error) {
    // An earlier master is closed first, and the new one is stored only after the last failure
    // exit, so a failed open leaves isOpen() false.
    close();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        // The message is built before close(), which may change errno.
        error = QStringLiteral("cannot open a pseudo-terminal: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (master >= 0) ::close(master);
        return false;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    m_slavePath = ::ptsname(master);
    // Raw from the start; the terminal settings outlive this open as long as the master is open.
    const int slave = ::open(m_slavePath.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = QStringLiteral("cannot open %1: %2")
                    .arg(QString::fromLocal8Bit(m_slavePath), QString::fromLocal8Bit(std::strerror(errno)));
        ::close(master);
        return false;
    }
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B4800);
        ::cfsetospeed(&t, B4800);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    m_master = master;
    return true;
}

void PtyPort::close() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
}

bool PtyPort::peerOpen() const {
    if (m_master < 0) return false;
    // A zero timeout only samples the state. POLLHUP, POLLERR and POLLNVAL are reported without
    // being asked for.
    pollfd p{m_master, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

QByteArray PtyPort::send(const QByteArray& bytes) {
    if (!peerOpen()) return {};  // written now, it would wait in the pty for the next open
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // full or gone: the rest is lost, as on an overrun line
    }
    // If the pty takes 6 of 10 bytes and then reports EAGAIN, the first 6 are returned, so a
    // caller can record what really went out.
    return bytes.left(done);
}

QByteArray PtyPort::receive() {
    QByteArray bytes;
    // Reads until the master runs dry, which ends only because it is non-blocking. A closed port
    // skips the loop and gives an empty array.
    while (m_master >= 0) {
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0)
            bytes.append(buffer, n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EAGAIN: nothing more; EIO: nobody has the slave open
    }
    return bytes;
}

bool makeLink(const QString& path, const QByteArray& target, QString& error) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    struct stat st {};
    // lstat() looks at the link itself, so a dangling link still counts as one and can be
    // replaced.
    if (::lstat(name.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = QStringLiteral("%1 exists and is not a symbolic link").arg(path);
        return false;
    }
    // Made beside it and renamed over it, so the name never goes missing for a reader.
    const QByteArray temporary = name + ".orvanel-sim." + QByteArray::number(::getpid());
    ::unlink(temporary.constData());
    // symlink() refuses an existing name, hence the unlink before it. rename() replaces the old
    // link, not what it points to.
    if (::symlink(target.constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), name.constData()) != 0) {
        error = QStringLiteral("cannot link %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void removeLink(const QString& path, const QByteArray& target) {
    const QByteArray name = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    char buffer[4096];
    const ssize_t n = ::readlink(name.constData(), buffer, sizeof buffer);
    // readlink() adds no terminating zero, so n sets the length. A link since turned to another
    // target stays.
    if (n >= 0 && QByteArray(buffer, n) == target) ::unlink(name.constData());
}

}  // namespace orvanel::sim
