#pragma once
// The serial port component: one instance, QCCom321, owned by the toolbar, used synchronously on
// the user-interface thread. The port opens on first need; destroying the component closes it.
#include <QByteArray>
#include <QObject>
#include <memory>

class QTimer;

#include "device/serial_backend.h"

namespace orvanel {

class TQCCom32 : public QObject {
    Q_OBJECT
public:
    explicit TQCCom32(QObject* parent = nullptr,
                      std::unique_ptr<SerialBackend> backend = makeQtSerialBackend());
    ~TQCCom32() override;

    int Port() const { return m_port; }
    void setPort(int port);  // reopens an open port
    int Baud() const { return m_baud; }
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

    SerialBackend& backend() { return *m_backend; }

    // A port is lost when its device goes away while it is open (unplugged, hung up); closing
    // it, opening it again and aborting an open end that. While reopening is on (the monitor
    // window is shown), a lost port is opened again quietly every few seconds, without the box,
    // its link looked up anew each time.
    bool Lost() const { return m_lost; }
    void setReopenWhenLost(bool on);
    static constexpr int kReopenIntervalMs = 2000;

signals:
    void portLost();  // the device went away while the port was open
    void portBack();  // a lost port is open again
    // The port has been opened (by Open, or by a read or write that needed it open).
    void opened();

private:
    void deviceLost();
    void reopenQuietly();
    void endLost(bool back);

    std::unique_ptr<SerialBackend> m_backend;
    int m_port = 1;
    int m_baud = 4800;
    bool m_lost = false;
    bool m_reopenWhenLost = false;
    bool m_inOpen = false;  // Open's box is up: no quiet reopen meanwhile
    QTimer* m_reopenTimer;
};

}  // namespace orvanel
