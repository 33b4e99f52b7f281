// The device end of the serial line on Windows, inside the test process (see pty_device.h): the
// program's port component reads and writes it through the backend below, as it would a COM port.
#include <QFile>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <stdexcept>
#include <utility>

#include "device/port_names.h"
#include "support/pty_device.h"

namespace orvanel::test {

class InProcessBackend;

struct InProcessLine {
    QByteArray toProgram;  // sent by the device, not read yet
    QByteArray toDevice;   // written by the program, not taken by the test yet
    bool up = true;
    InProcessBackend* holder = nullptr;  // the port that has it open
};

namespace {
// What a driver holds for a port that nobody reads; the rest waits at the device.
constexpr qsizetype kDriverBuffer = 64 * 1024;

// The devices plugged in by name, as long as their PtyDevice lives.
QHash<QString, std::weak_ptr<InProcessLine>>& devices() {
    static QHash<QString, std::weak_ptr<InProcessLine>> byName;
    return byName;
}

// The file in the ports folder that names the device COM<n> leads to. Not "COM<n>" itself: Windows
// keeps that name for the port, whatever the folder.
QString linkFile(const QString& folder, const QString& comName) {
    return folder + QStringLiteral("/link-") + comName;
}

std::shared_ptr<InProcessLine> lineOf(const QString& comName) {
    QFile link(linkFile(portsFolder(), comName));
    if (!link.open(QIODevice::ReadOnly)) return {};
    return devices().value(QString::fromUtf8(link.readAll())).lock();
}
}  // namespace

class InProcessBackend : public SerialBackend {
public:
    ~InProcessBackend() override { close(); }

    // The texts are Windows' own for a port that is not there and one that another program has.
    bool open(const QString& systemPath, int, QString& error) override {
        close();
        const std::shared_ptr<InProcessLine> line = lineOf(systemPath);
        if (!line || !line->up) {
            error = QStringLiteral("The system cannot find the file specified.");
            return false;
        }
        if (line->holder) {
            error = QStringLiteral("Access is denied.");
            return false;
        }
        line->holder = this;
        m_line = line;
        return true;
    }
    void close() override {
        if (m_line && m_line->holder == this) m_line->holder = nullptr;
        m_line.reset();
    }
    bool isOpen() const override { return m_line && m_line->up; }
    qint64 bytesWaiting() override { return isOpen() ? m_line->toProgram.size() : 0; }
    QByteArray readAll() override { return isOpen() ? std::exchange(m_line->toProgram, {}) : QByteArray(); }
    bool write(const QByteArray& bytes) override {
        if (!isOpen()) return false;
        m_line->toDevice += bytes;
        return true;
    }
    void purge() override {
        if (isOpen()) m_line->toProgram.clear();
    }

    // The device went away: the driver tells the port from the event loop, as QSerialPort does.
    void unplugged() {
        QTimer::singleShot(0, &m_context, [this] {
            close();
            if (onLost) onLost(QStringLiteral("the device went away"));
        });
    }
    // New bytes from the device: told from the event loop, as a driver tells them.
    void arrived() {
        QTimer::singleShot(0, &m_context, [this] {
            if (isOpen() && onReadyRead) onReadyRead();
        });
    }

private:
    std::shared_ptr<InProcessLine> m_line;
    QObject m_context;  // ends a pending notice with the backend
};

std::unique_ptr<SerialBackend> testSerialBackend() {
    return std::make_unique<InProcessBackend>();
}

QString shownPortName(int number, const QString&) {
    return QStringLiteral("COM%1").arg(number);
}

void PortsFolder::link(int number, const QString& target) const {
    QFile link(linkFile(path(), QStringLiteral("COM%1").arg(number)));
    if (!link.open(QIODevice::WriteOnly) || link.write(target.toUtf8()) != target.toUtf8().size())
        throw std::runtime_error("cannot link the test port");
}

void PortsFolder::unlink(int number) const {
    QFile::remove(linkFile(path(), QStringLiteral("COM%1").arg(number)));
}

PtyDevice::PtyDevice() : m_line(std::make_shared<InProcessLine>()) {
    static int count = 0;
    m_slavePath = QStringLiteral("in-process-device-%1").arg(++count);
    devices().insert(m_slavePath, m_line);
}

PtyDevice::~PtyDevice() {
    hangUp();
    devices().remove(m_slavePath);
}

void PtyDevice::send(const QByteArray& bytes) {
    if (!isUp()) return;
    m_line->toProgram += bytes;
    if (m_line->holder && !bytes.isEmpty()) m_line->holder->arrived();
}

qsizetype PtyDevice::sendSome(const QByteArray& bytes) {
    if (!isUp()) return 0;
    const qsizetype room = qMax<qsizetype>(0, kDriverBuffer - m_line->toProgram.size());
    m_line->toProgram += bytes.left(room);
    if (m_line->holder && room > 0 && !bytes.isEmpty()) m_line->holder->arrived();
    return qMin(room, bytes.size());
}

// The program writes from the test's own thread, so whatever it wrote is there already.
QByteArray PtyDevice::received(int, int) {
    return std::exchange(m_line->toDevice, {});
}

void PtyDevice::hangUp() {
    if (!m_line->up) return;
    m_line->up = false;
    m_line->toProgram.clear();
    if (m_line->holder) m_line->holder->unplugged();
}

bool PtyDevice::isUp() const {
    return m_line->up;
}

}  // namespace orvanel::test
