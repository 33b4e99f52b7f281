#pragma once
// The device end of the serial line: the master side of a pseudo-terminal whose slave the program
// opens as its COM port. Like a real line, what is sent while nobody has the port open is lost.
#include <QByteArray>
#include <QString>

namespace orvanel::sim {

class PtyPort {
public:
    PtyPort() = default;
    ~PtyPort() { close(); }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    bool open(QString& error);  // a new pty, its slave already raw so nothing is echoed
    void close();               // hangs the slave up
    bool isOpen() const { return m_master >= 0; }
    int fd() const { return m_master; }
    const QByteArray& slavePath() const { return m_slavePath; }

    // Whether the slave is open now. With nobody on it the master reports a hangup all the time,
    // so callers must not wait on fd() then.
    bool peerOpen() const;
    // Sends bytes if someone listens; what does not fit the driver's buffer is lost. Returns the
    // bytes that went into the line.
    QByteArray send(const QByteArray& bytes);
    // Whatever the program has written so far (possibly nothing).
    QByteArray receive();

private:
    int m_master = -1;
    QByteArray m_slavePath;
};

// Points path at target, creating missing folders and replacing an existing link (never a file).
bool makeLink(const QString& path, const QByteArray& target, QString& error);
// Removes path if it is still a link to target.
void removeLink(const QString& path, const QByteArray& target);

}  // namespace orvanel::sim
