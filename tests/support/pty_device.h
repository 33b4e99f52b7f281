#pragma once
// A pseudo-terminal that plays the device end of the serial line in tests: the program opens its
// slave side through a COM<n> link in a temporary ports folder; the test writes and reads the master.
#include <termios.h>
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace orvanel::test {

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
    // The line settings the program left on the slave side (a pty has one set for both sides).
    termios lineSettings() const;
    // Plays an unplugged device: closes the master side.
    void hangUp();
    bool isUp() const { return m_master >= 0; }

private:
    int m_master = -1;
    QString m_slavePath;
};

}  // namespace orvanel::test
