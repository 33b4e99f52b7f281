#pragma once
// A pseudo-terminal that plays the device end of the serial line in tests: the program opens its
// slave side through a COM<n> link; the test writes and reads the master.
//
// On Linux the link is in a temporary ports folder and the pseudo-terminal is the test's own. Under
// Wine (the Windows tests) the pseudo-terminal is made on the Linux side by the line host that
// scripts/wine-run.sh starts for each test (line_host.h), which also keeps the links of the folder
// that the Wine prefix's COM1 to COM9 are mapped to: the program opens COM<n> as a Windows program
// does, through Wine's serial driver and QSerialPort, and the bytes cross a real pseudo-terminal.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <functional>
#include <memory>
#ifdef Q_OS_WIN
class QTcpSocket;
#endif

#include "device/serial_backend.h"

namespace orvanel::test {

// The serial driver the program gets in tests: the programs' own, QSerialPort.
std::unique_ptr<SerialBackend> testSerialBackend();

// Whether the test runs under Wine, whose serial driver is not Windows' in every respect.
bool underWine();

// How the program names the port COM<number> that leads to a device at path: with the path where a
// link in the ports folder leads there; on Windows COM<number> is the port itself.
QString shownPortName(int number, const QString& path);

// A temporary $XDG_CONFIG_HOME with an empty ports folder, for as long as the object lives; under
// Wine the folder COM<n> are mapped to, emptied (a path on Wine's drive Z:, which the emulator run
// by the line host takes as the Linux path it is).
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
    // The line settings the program left on the slave side (a pty has one set for both sides).
    struct LineSettings {
        int baud = 0;  // 0: none of the usual speeds
        int dataBits = 0;
        bool parity = false, twoStopBits = false, rtsCts = false, xonXoff = false, receiverOn = false;
    };
    LineSettings lineSettings();
    // Plays an unplugged device: closes the master side.
    void hangUp();
    bool isUp() const;

private:
#ifdef Q_OS_WIN
    // Frames from the line host until what is asked for has come (or waitMs have passed).
    bool pump(int waitMs, const std::function<bool()>& done);
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_in;       // frames not taken yet
    QByteArray m_written;  // what the program wrote, not taken by the test yet
    qint64 m_taken = -1;   // the answer to the last sendSome
    QByteArray m_line;     // the answer to the last question for the line settings
    bool m_up = false;
#else
    int m_master = -1;
#endif
    QString m_slavePath;
};

}  // namespace orvanel::test
