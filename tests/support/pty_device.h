#pragma once
// A pseudo-terminal that plays the device end of the serial line in tests: the program opens its
// slave side through a COM<n> link in a temporary ports folder; the test writes and reads the master.
//
// Windows has no pseudo-terminals, and under Wine a COM port never reports what arrives. There the
// same classes play the device inside the test process, behind the program's own serial interface
// (SerialBackend): a PtyDevice is a line with a name, PortsFolder::link(n, name) plugs it in as
// COM<n>, and the backend of testSerialBackend() opens COM<n> as a Windows port would, with the
// system's texts when it is missing or taken.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <memory>
#ifndef Q_OS_WIN
#include <termios.h>
#endif

#include "device/serial_backend.h"

namespace orvanel::test {

#ifdef Q_OS_WIN
struct InProcessLine;
#endif

// The serial driver the program gets in tests: QSerialPort where the device is a pseudo-terminal,
// the in-process line on Windows.
std::unique_ptr<SerialBackend> testSerialBackend();

// How the program names the port COM<number> that leads to a device at path: with the path where a
// link in the ports folder leads there; on Windows COM<number> is the port itself.
QString shownPortName(int number, const QString& path);

// A temporary $XDG_CONFIG_HOME with an empty ports folder, for as long as the object lives.
class PortsFolder {
public:
    PortsFolder();
    ~PortsFolder();
    QString path() const;  // .../Orvanel_Tavelin/ports
    // Links COM<number> to target (replacing a link of that name).
    void link(int number, const QString& target) const;
    void unlink(int number) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious;
};

class PtyDevice {
public:
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    QString slavePath() const { return m_slavePath; }
    // Writes bytes as the device sends them (all at once).
    void send(const QByteArray& bytes);
    // Writes what the line takes now without waiting; returns how many bytes that was.
    qsizetype sendSome(const QByteArray& bytes);
    // What the program wrote to the device, waiting up to waitMs for the first byte and then
    // until the line has been quiet for quietMs.
    QByteArray received(int waitMs = 200, int quietMs = 50);
#ifndef Q_OS_WIN
    // The line settings the program left on the slave side (a pty has one set for both sides).
    termios lineSettings() const;
#endif
    // Plays an unplugged device: closes the master side.
    void hangUp();
    bool isUp() const;

private:
#ifdef Q_OS_WIN
    std::shared_ptr<InProcessLine> m_line;
#else
    int m_master = -1;
#endif
    QString m_slavePath;
};

}  // namespace orvanel::test
