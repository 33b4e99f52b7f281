// orvanel-line-host: the Linux side of the Windows tests under Wine (see line_host.h). Serves on
// 127.0.0.1 at a free port, which it prints as its first line, until its standard input ends;
// then it prints how many pseudo-terminals and emulators it gave the test ("devices 3 emulators 1").
//
//   orvanel-line-host --ports DIR --sim PROGRAM
//
// DIR is the folder the Wine prefix's COM<n> are mapped to (DIR/COM<n>); PROGRAM the emulator,
// the one program the tests may start here. Paths the tests give as Z:/... (Wine's drive for the
// root) are taken as the Linux paths they are.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/line_host.h"

using namespace orvanel::test::line_host;

namespace {

// "Z:/tmp/x" and "z:\tmp\x" both become "/tmp/x". Text without that prefix comes back unchanged,
// backslashes included, so plain emulator options can pass through here too.
QString linuxPath(QString path) {
    if (path.size() >= 3 && path[0].toLower() == QLatin1Char('z') && path[1] == QLatin1Char(':') &&
        (path[2] == QLatin1Char('/') || path[2] == QLatin1Char('\\'))) {
        path.remove(0, 2);
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    return path;
}

// A pseudo-terminal whose master side the test plays through the connection.
class PtyRelay : public QObject {
public:
    PtyRelay(QTcpSocket* socket, int master, int slave, QObject* parent)
        : QObject(parent), m_socket(socket), m_master(master), m_slave(slave) {
        // The relay owns the socket from here on; Host's disconnected handler compares the parent
        // and then leaves the deletion to the relay.
        socket->setParent(this);
        m_reads = new QSocketNotifier(master, QSocketNotifier::Read, this);
        m_writes = new QSocketNotifier(master, QSocketNotifier::Write, this);
        m_reads->setEnabled(false);  // until the test listens, as a device that reads when it will
        m_writes->setEnabled(false);
        connect(m_reads, &QSocketNotifier::activated, this, &PtyRelay::readMaster);
        connect(m_writes, &QSocketNotifier::activated, this, &PtyRelay::writeMaster);
        connect(socket, &QTcpSocket::readyRead, this, &PtyRelay::readSocket);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // Frames already buffered raise no new readyRead, so without this call they would lie
        // there until the test sent something more.
        QTimer::singleShot(0, this, &PtyRelay::readSocket);  // what came with the request
    }
    ~PtyRelay() override { hangUp(); }

private:
    // One read per activation is enough, since the notifier fires again while bytes remain. A
    // lasting error switches it off, or it would fire without pause.
    void readMaster() {
        char buffer[65536];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0)
            m_socket->write(frame(kRead, QByteArray(buffer, static_cast<qsizetype>(n))));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            m_reads->setEnabled(false);
    }
    // The master is non-blocking: when the terminal is full, the write fails and the rest stays in
    // m_pending until the notifier calls again. The notifier is on just while bytes wait, because
    // a writable terminal would otherwise fire it constantly. Must not be called after hangUp(),
    // which leaves m_writes null.
    void writeMaster() {
        while (!m_pending.isEmpty()) {
            const ssize_t n = ::write(m_master, m_pending.constData(), static_cast<size_t>(m_pending.size()));
            if (n <= 0) break;
            m_pending.remove(0, n);
        }
        m_writes->setEnabled(m_master >= 0 && !m_pending.isEmpty());
    }
    void readSocket() {
        // A frame may arrive in pieces; what takeFrame leaves behind stays in m_in and is
        // completed by a later call.
        m_in += m_socket->readAll();
        char kind;
        QByteArray payload;
        while (takeFrame(m_in, kind, payload)) {
            if (kind == kWrite) {
                // Bytes sent after a hang-up are dropped without an answer.
                if (m_master < 0) continue;
                m_pending += payload;
                writeMaster();
            } else if (kind == kWriteSome) {
                ssize_t n = 0;
                // This write goes past the queue, so it must wait for an empty one, or its bytes
                // would overtake those of an earlier kWrite. Otherwise the answer is 0 taken.
                if (m_master >= 0 && m_pending.isEmpty())
                    n = ::write(m_master, payload.constData(), static_cast<size_t>(payload.size()));
                m_socket->write(frame(kTaken, number(static_cast<quint32>(n > 0 ? n : 0))));
            } else if (kind == kListen || kind == kPause) {
                // m_reads is null once the device has hung up.
                if (m_reads) m_reads->setEnabled(kind == kListen);
            } else if (kind == kAskLine) {
                m_socket->write(frame(kLine, lineSettings()));
            } else if (kind == kHangUp) {
                // Both descriptors are closed before the reply goes out, so a test that has seen
                // kHungUp can count on it.
                hangUp();
                m_socket->write(frame(kHungUp));
            }
        }
    }
    // The settings the program left on the line (a pseudo-terminal has one set for both sides).
    QByteArray lineSettings() const {
        termios t{};
        // After a hang-up the kLine frame goes out with an empty payload, so the receiver must
        // check its length before it reads numbers from it.
        if (m_slave < 0 || ::tcgetattr(m_slave, &t) != 0) return {};
        const speed_t speed = ::cfgetospeed(&t);
        const struct {
            speed_t code;
            quint32 baud;
        } speeds[] = {{B1200, 1200}, {B2400, 2400},   {B4800, 4800},
                      {B9600, 9600}, {B19200, 19200}, {B38400, 38400}};
        // Stays 0 for a speed that is neither in the table nor set by number: B9600 gives 9600,
        // B115200 gives 0.
        quint32 baud = 0;
        for (const auto& s : speeds)
            if (s.code == speed) baud = s.baud;
        // A speed set by number (BOTHER, as Wine sets it through TCSETS2) is read by number too.
        constexpr tcflag_t kOther = 0010000;
        if ((t.c_cflag & CBAUD) == kOther) {
            // The size of this struct is part of the ioctl's request code, so the layout must
            // match the kernel's exactly: four flags (16 bytes), 1 + 19 control bytes and two
            // speeds (8 bytes) make 44.
            struct {
                tcflag_t iflag, oflag, cflag, lflag;
                cc_t line, cc[19];
                speed_t ispeed, ospeed;
            } t2{};
            if (::ioctl(m_slave, _IOR('T', 0x2A, decltype(t2)), &t2) == 0) baud = t2.ospeed;
        }
        const quint32 bits = (t.c_cflag & CSIZE) == CS8   ? 8
                             : (t.c_cflag & CSIZE) == CS7 ? 7
                             : (t.c_cflag & CSIZE) == CS6 ? 6
                                                          : 5;
        // Seven numbers, 28 bytes, in the order kLine promises. 9600 baud, 8 data bits, no parity,
        // one stop bit and no flow control, with the receiver on, give 9600, 8, 0, 0, 0, 0, 1.
        return number(baud) + number(bits) + number((t.c_cflag & PARENB) != 0) +
               number((t.c_cflag & CSTOPB) != 0) + number((t.c_cflag & CRTSCTS) != 0) +
               number((t.c_iflag & (IXON | IXOFF | IXANY)) != 0) + number((t.c_cflag & CREAD) != 0);
    }
    // May run twice, by request and again from the destructor: the null pointers and -1 make the
    // second run do nothing. It is not called from a notifier's own slot, which is why the
    // notifiers can be deleted at once.
    void hangUp() {
        delete m_reads;
        delete m_writes;
        m_reads = m_writes = nullptr;
        if (m_master >= 0) ::close(m_master);
        if (m_slave >= 0) ::close(m_slave);
        m_master = m_slave = -1;
        m_pending.clear();
    }

    QTcpSocket* m_socket;
    int m_master;
    int m_slave;  // held open, so that the master never reads a hangup while the program's port is closed
    QSocketNotifier* m_reads;
    QSocketNotifier* m_writes;
    // m_in holds frames not yet complete, m_pending the kWrite bytes the terminal has not taken
    // yet.
    QByteArray m_in, m_pending;
};

// The emulator, its output and its end told through the connection; ended when the test goes.
class SimRelay : public QObject {
public:
    SimRelay(QTcpSocket* socket, const QString& program, const QStringList& args, QObject* parent)
        : QObject(parent), m_socket(socket) {
        socket->setParent(this);
        // Runs in the child before the emulator is loaded: the kernel then sends it SIGTERM if the
        // host dies without reaching stop().
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        connect(&m_process, &QProcess::readyReadStandardOutput, this,
                [this] { m_socket->write(frame(kStdout, m_process.readAllStandardOutput())); });
        connect(&m_process, &QProcess::readyReadStandardError, this,
                [this] { m_socket->write(frame(kStderr, m_process.readAllStandardError())); });
        connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            // The remaining output goes first, so that kExit is the last frame.
            // disconnectFromHost() still sends what is buffered before it closes.
            m_socket->write(frame(kStdout, m_process.readAllStandardOutput()));
            m_socket->write(frame(kStderr, m_process.readAllStandardError()));
            m_socket->write(frame(kExit, number(static_cast<quint32>(code)) +
                                             QByteArray(1, status == QProcess::CrashExit ? '\1' : '\0')));
            m_socket->disconnectFromHost();
        });
        connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            // A program that cannot start raises no finished signal, so its end is told here, with
            // 127 as a shell reports a command not found. A crash does reach finished, and is told
            // there.
            if (e != QProcess::FailedToStart) return;
            m_socket->write(frame(kStderr, m_process.errorString().toUtf8() + '\n'));
            m_socket->write(frame(kExit, number(127) + QByteArray(1, '\1')));
            m_socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::readyRead, this, &SimRelay::readSocket);
        connect(socket, &QTcpSocket::disconnected, this, &SimRelay::end);
        QTimer::singleShot(0, this, &SimRelay::readSocket);
        m_process.start(program, args);
    }
    // finished can fire inside stop() and write to m_socket; the socket is a child object, deleted
    // only after this body and the members are done.
    ~SimRelay() override { stop(); }

private:
    void readSocket() {
        m_in += m_socket->readAll();
        char kind;
        QByteArray payload;
        while (takeFrame(m_in, kind, payload)) {
            // Without a running process processId() is 0, and kill() with 0 would signal the
            // host's own process group.
            if (kind != kSignal || payload.size() != 1 || m_process.state() == QProcess::NotRunning) continue;
            // Indexed by the signal byte, kTerm to kUsr1; entry 0 is a filler. A byte of 2 sends
            // SIGINT, and bytes outside 1 to 4 are ignored.
            const int numbers[] = {0, SIGTERM, SIGINT, SIGHUP, SIGUSR1};
            const int which = payload[0];
            if (which >= 1 && which <= 4) ::kill(static_cast<pid_t>(m_process.processId()), numbers[which]);
        }
    }
    // Also reached after a normal exit, through the disconnect in the finished handler; stop()
    // then returns at once.
    void end() {
        stop();
        deleteLater();
    }
    // Asks with SIGTERM, then kills after 3 seconds. The waits block the event loop, so other
    // connections can stand still for up to 6 seconds.
    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    QTcpSocket* m_socket;
    QProcess m_process;
    QByteArray m_in;
};

// Takes the connections and reads the one request each starts with. PTY and SIM hand the socket to
// a relay; after the other requests it stays with Host until the client disconnects.
class Host : public QObject {
public:
    Host(QString ports, QString sim) : m_ports(std::move(ports)), m_sim(std::move(sim)) {
        connect(&m_server, &QTcpServer::newConnection, this, &Host::accept);
    }
    // Port 0 lets the system pick a free one, which port() then tells.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    // Printed by main at the end. emulators counts requests, including one whose program then
    // fails to start.
    int ptys = 0, emulators = 0;

private:
    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { request(socket); });
            // Until a relay takes it over.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                if (socket->parent() == this) socket->deleteLater();
            });
        }
    }

    void request(QTcpSocket* socket) {
        // Half a line stays in the socket's buffer, and the next readyRead tries again.
        if (!socket->canReadLine()) return;
        // From here on the bytes belong to a relay; left connected, this handler would take frames
        // for requests.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        const QString line = QString::fromUtf8(socket->readLine()).chopped(1);
        const QStringList words = line.split(QLatin1Char(' '));
        const auto answer = [socket](const QString& text) { socket->write(text.toUtf8() + '\n'); };
        if (line == QLatin1String(kPty)) {
            // Non-blocking, because one thread serves all connections and a full terminal must not
            // hold it up.
            int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
                answer(QStringLiteral("ERR cannot open a pseudo-terminal"));
                return;
            }
            // Copied into a QByteArray, since ptsname() returns a buffer that its next call
            // overwrites.
            const QByteArray slavePath = ::ptsname(master);
            const int slave = ::open(slavePath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            // Raw mode, without echo or newline translation, is set before the answer tells the
            // path, so the program finds the line that way.
            termios t{};
            ::tcgetattr(slave, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
            // Written before the relay exists, so that no frame can come ahead of the answer line.
            answer(QStringLiteral("OK ") + QString::fromLocal8Bit(slavePath));
            new PtyRelay(socket, master, slave, this);
            ++ptys;
        } else if (words.size() >= 3 && words[0] == QLatin1String(kLink)) {
            const QString link = comPath(words[1]);
            // The target may contain spaces: the words from the third on are joined again, so
            // "LINK 5 /tmp/a b" leads to "/tmp/a b".
            const QString target = linuxPath(words.mid(2).join(QLatin1Char(' ')));
            // The link is made under a second name and renamed over the old one, so COM<n> changes
            // in one step and is not missing in between. A leftover of that name goes first,
            // because symlink() fails on an existing one.
            const QByteArray fresh = QFile::encodeName(link + QStringLiteral(".new"));
            ::unlink(fresh.constData());
            if (link.isEmpty() || ::symlink(QFile::encodeName(target).constData(), fresh.constData()) != 0 ||
                ::rename(fresh.constData(), QFile::encodeName(link).constData()) != 0)
                answer(QStringLiteral("ERR cannot link ") + link);
            else
                answer(QStringLiteral("OK"));
        } else if (words.size() == 2 && words[0] == QLatin1String(kUnlink)) {
            // Removing a link that is not there, or a number out of range, is answered OK as well.
            const QString link = comPath(words[1]);
            if (!link.isEmpty()) ::unlink(QFile::encodeName(link).constData());
            answer(QStringLiteral("OK"));
        } else if (line.startsWith(QLatin1String(kSim))) {
            // Tabs separate the arguments, so they may contain spaces; mid(1) drops the word SIM
            // itself.
            QStringList args = line.split(QLatin1Char('\t')).mid(1);
            for (QString& arg : args) arg = linuxPath(arg);
            socket->write("OK\n");  // before anything the emulator prints
            new SimRelay(socket, m_sim, args, this);
            ++emulators;
        } else {
            answer(QStringLiteral("ERR unknown request"));
        }
    }

    // The name is built from the parsed number, not from the text: "7" and "07" both give
    // DIR/COM7, while "0", "100" and "x" give an empty string, which the callers must check.
    QString comPath(const QString& number) const {
        bool ok = false;
        const int n = number.toInt(&ok);
        return ok && n >= 1 && n <= 99 ? m_ports + QStringLiteral("/COM%1").arg(n) : QString();
    }

    QTcpServer m_server;
    QString m_ports, m_sim;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype ports = args.indexOf(QStringLiteral("--ports")),
                    sim = args.indexOf(QStringLiteral("--sim"));
    // Each option needs a value behind it. Exit code 2 means wrong usage, 1 that the port could
    // not be opened.
    if (ports < 0 || sim < 0 || ports + 1 >= args.size() || sim + 1 >= args.size()) {
        std::fputs("usage: orvanel-line-host --ports DIR --sim PROGRAM\n", stderr);
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    Host host(args[ports + 1], args[sim + 1]);
    if (!host.listen()) {
        std::fputs("orvanel-line-host: cannot listen on 127.0.0.1\n", stderr);
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(host.port()));
    // Output to a pipe is held back until the buffer fills; without the flush the reader would
    // wait for the port number.
    std::fflush(stdout);
    // Served until standard input ends: the runner that started it is done.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        // Input is read and dropped, since unread bytes would keep the notifier firing; 0 (the
        // end) or an error quits.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) QCoreApplication::quit();
    });
    const int status = app.exec();
    // Printed while the relays may still live: they are children of host, and its destruction on
    // return ends their emulators.
    std::printf("devices %d emulators %d\n", host.ptys, host.emulators);
    return status;
}
