/*
 * Plays a serial device on a pseudo-terminal inside the test process. The constructor opens the
 * master and makes the line raw; send, sendSome and received then move bytes through the master,
 * which does not block, while the slave path is the end a program opens as its port. m_master is
 * also the state: after hangUp it is -1, sending and receiving do nothing, and lineSettings
 * throws.
 */
#include "support/pty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace orvanel::test {

std::unique_ptr<SerialBackend> testSerialBackend() {
    return makeQtSerialBackend();
}

bool underWine() {
    return false;
}

QString shownPortName(int number, const QString& path) {
    return QStringLiteral("COM%1 (%2)").arg(number).arg(path);
}

void PortsFolder::link(int number, const QString& target) const {
    // symlink() fails on an existing name, so an older link must go first.
    unlink(number);
    const QByteArray name = QFile::encodeName(path() + QStringLiteral("/COM%1").arg(number));
    if (::symlink(QFile::encodeName(target).constData(), name.constData()) != 0)
        throw std::runtime_error("cannot link the test port");
}

void PortsFolder::unlink(int number) const {
    ::unlink(QFile::encodeName(path() + QStringLiteral("/COM%1").arg(number)).constData());
}

PtyDevice::PtyDevice() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
    // Raw from the start, so that nothing is echoed or translated before the program opens it.
    const int slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
    // The settings belong to the terminal, not to this descriptor, so they outlast its close.
    if (slave >= 0) {
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::close(slave);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyDevice::~PtyDevice() {
    hangUp();
}

// Returns once everything is written, retrying each millisecond while the terminal is full. The
// event loop does not run meanwhile, so a large send needs a reader outside this thread.
void PtyDevice::send(const QByteArray& bytes) {
    qsizetype done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t n =
            ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        else
            ::usleep(1000);
    }
}

// A single attempt: returns the count taken, 0 when the line is full.
qsizetype PtyDevice::sendSome(const QByteArray& bytes) {
    if (m_master < 0) return 0;
    const ssize_t n = ::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size()));
    return n > 0 ? n : 0;
}

// The program writes at its driver's notifications: the event loop runs while the test waits.
QByteArray PtyDevice::received(int waitMs, int quietMs) {
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    // waitMs limits the wait for the first bytes; each read then restarts the clock with quietMs.
    // With 1000 and 50, bytes at 400 ms followed by silence return at about 450 ms.
    int limit = waitMs;
    while (m_master >= 0) {
        QCoreApplication::processEvents();
        const int left = limit - static_cast<int>(timer.elapsed());
        if (left <= 0) break;
        pollfd p{m_master, POLLIN, 0};
        // Waits in slices of at most 5 ms, so that events keep being processed.
        if (::poll(&p, 1, qMin(left, 5)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        // On Linux the master's read fails while nobody has the slave open, which ends the wait
        // early.
        if (n <= 0) break;
        bytes.append(buffer, n);
        timer.restart();
        limit = quietMs;
    }
    return bytes;
}

bool PtyDevice::isUp() const {
    return m_master >= 0;
}

void PtyDevice::hangUp() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
}

PtyDevice::LineSettings PtyDevice::lineSettings() {
    termios t{};
    if (tcgetattr(m_master, &t) != 0) throw std::runtime_error("tcgetattr on the pty master failed");
    LineSettings line;
    // On Linux the master reports the settings made on the slave. Speeds other than 4800 and 9600,
    // or two that differ, leave baud at its initial value.
    const speed_t in = cfgetispeed(&t), out = cfgetospeed(&t);
    if (in == out && in == B4800) line.baud = 4800;
    if (in == out && in == B9600) line.baud = 9600;
    line.dataBits = (t.c_cflag & CSIZE) == CS8 ? 8 : (t.c_cflag & CSIZE) == CS7 ? 7 : 0;
    line.parity = t.c_cflag & PARENB;
    line.twoStopBits = t.c_cflag & CSTOPB;
    line.rtsCts = t.c_cflag & CRTSCTS;
    line.xonXoff = t.c_iflag & (IXON | IXOFF | IXANY);
    line.receiverOn = t.c_cflag & CREAD;
    return line;
}

}  // namespace orvanel::test
