#pragma once
// The serial port component: in the program one instance, made by the program on the device
// session's serial link and reached as the toolbar's QCCom321, used synchronously on the
// user-interface thread. The port opens on first need; destroying the component closes it. The
// line itself is the serial link below it; the component adds the "Warning" box.
#include <QByteArray>
#include <QObject>
#include <memory>

#include "device/serial_link.h"

namespace orvanel {

class TQCCom32 : public QObject {
    Q_OBJECT
public:
    // On a serial link of its own, over backend.
    explicit TQCCom32(QObject* parent = nullptr,
                      std::unique_ptr<SerialBackend> backend = makeQtSerialBackend());
    // On link, which outlives the component.
    explicit TQCCom32(SerialLink& link, QObject* parent = nullptr);
    ~TQCCom32() override;

    int Port() const { return m_link->port(); }
    void setPort(int port);  // reopens an open port
    int Baud() const { return m_link->baud(); }
    void setBaud(int baud);  // reopens an open port
    bool ShowErrors = true;

    // Opens "COM<Port>"; on failure (with ShowErrors) the "Warning" box offers Abort and Retry,
    // and every answer but Abort tries again. Returns whether the port is open.
    bool Open();
    void Close();
    bool Opened() const;
    int InCount();                                // bytes waiting; 0 while closed
    void Purge();                                 // discards both buffers while open
    QByteArray ReadAvailable();                   // everything waiting; opens the port first if closed
    bool WriteString(const QByteArray& command);  // whole command; opens the port first if closed

    SerialBackend& backend() { return m_link->backend(); }
    // The port as it resolved when it was last opened: the device a loss and its end are about.
    const ResolvedPort& OpenedPort() const { return m_link->openedPort(); }

    // A port is lost when its device goes away while it is open (unplugged, hung up); closing
    // it, opening it again and aborting an open end that. While reopening is on (the monitor
    // window is shown), a lost port is opened again quietly every few seconds, without the box,
    // its link looked up anew each time (and waited for while it is being replaced).
    bool Lost() const { return m_link->lost(); }
    // Why it was last lost, in words ("rack-7:4001 closed the connection").
    QString LostReason() const { return m_link->lostReason(); }
    void setReopenWhenLost(bool on) { m_link->setReopenWhenLost(on); }
    static constexpr int kReopenIntervalMs = 2000;
    // How often a lost port is tried again (kReopenIntervalMs unless a test waits for less).
    void setReopenInterval(int milliseconds);
    int reopenInterval() const { return m_reopenIntervalMs; }

signals:
    void portLost();  // the device went away while the port was open
    void portBack();  // a lost port is open again
    // The port has been opened (by Open, or by a read or write that needed it open).
    void opened();

private:
    SerialLink* m_link;
    int m_reopenIntervalMs = kReopenIntervalMs;
};

}  // namespace orvanel
