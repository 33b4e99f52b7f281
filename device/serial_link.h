#pragma once
// The serial link to the device, one for the desktop program and the recorder alike: the port
// resolved and opened at 8N1 without flow control, DTR and RTS off, for exclusive use; reading,
// writing and purging; a device that goes away told once, and opened again quietly while
// reopening is on. A port that resolves to a network address is reached through the network
// transport instead, and behaves the same: its connection is made without waiting (opened() once
// it is up), a connection that cannot be made or that goes is a loss, told in words, and a lost
// one is connected again quietly. Qt Core, Serial Port and Network only: whatever asks the user
// lives above it.
#include <QObject>
#include <functional>
#include <memory>

#include "device/device_format.h"
#include "device/port_names.h"
#include "device/serial_backend.h"

class QTimer;

namespace orvanel {

class SerialLink : public QObject {
    Q_OBJECT
public:
    explicit SerialLink(std::unique_ptr<SerialBackend> backend = makeQtSerialBackend(),
                        QObject* parent = nullptr);
    ~SerialLink() override;

    // What is opened: COM<number> through the ports folder, or a device path or network address
    // as it stands. Looked up anew at each open. Neither reopens an open link.
    void setPort(int number);
    void setDevicePath(const QString& path);
    int port() const { return m_number; }
    int baud() const { return m_baud; }
    void setBaud(int baud);

    struct OpenFailure {
        ResolvedPort port;
        QString error;
    };
    // Opens the port as it resolves now. On failure askRetry, when given, is shown what failed and
    // answers whether to try again; answering no gives the port up, so that it is no longer lost.
    // A network port opens at once while its connection is made (connecting()); opened() follows
    // when it is up, deviceLost() when it cannot be made.
    bool open(const std::function<bool(const OpenFailure&)>& askRetry = {});
    void close();  // ends a loss too
    bool isOpen() const;
    bool connecting() const;  // open, its connection not made yet
    // Why the link was last lost, in words ("rack-7:4001 closed the connection").
    const QString& lostReason() const { return m_lostReason; }
    // The port as it was resolved when it was last opened: what a loss and its end name.
    const ResolvedPort& openedPort() const { return m_opened; }
    const OpenFailure& lastFailure() const { return m_failure; }

    qint64 bytesWaiting();  // 0 while closed
    QByteArray readAll();   // everything waiting
    bool write(const QByteArray& bytes);
    void purge();  // discards both buffers while open

    SerialBackend& backend() { return *m_serial; }

    // A link is lost when its device goes away while it is open (unplugged, hung up); closing
    // it, opening it again and giving an open up end that. While reopening is on, a lost link is
    // tried again quietly every reopen interval, once its device is there. A port that was reached
    // through a link in the ports folder waits for that link: while it is being replaced, the
    // built-in port of the same number is never opened instead.
    bool lost() const { return m_lost; }
    void setReopenWhenLost(bool on);
    void setReopenInterval(int milliseconds);

signals:
    void opened();                           // by open(); for a network port once it is connected
    void deviceLost(const QString& reason);  // the device went away while open
    void back();                            // a lost link is open again
    void reopenFailed(const SerialLink::OpenFailure& failure);  // a quiet try found the device but could not open it
    void readyRead();

private:
    ResolvedPort resolve() const;
    SerialBackend& transportFor(const ResolvedPort& port);
    bool openTransport(const ResolvedPort& port, QString& error);
    void connected();
    void transportLost(const QString& reason);
    void lose(const QString& reason);
    void reopenQuietly();
    void endLost(bool back);

    std::unique_ptr<SerialBackend> m_serial;
    std::unique_ptr<NetworkBackend> m_network;  // made at the first network port
    SerialBackend* m_backend;                   // the transport of the port last opened
    bool m_reopening = false;                   // a quiet reopen waits for its connection
    bool m_pendingOpen = false;                 // open() waits for its connection
    QString m_lostReason;
    int m_number = 1;
    QString m_devicePath;  // given instead of a number
    int m_baud = device_format::kBaud;
    ResolvedPort m_opened;
    OpenFailure m_failure;
    bool m_lost = false;
    bool m_reopenWhenLost = false;
    bool m_inOpen = false;  // open() is asking: no quiet reopen meanwhile
    QTimer* m_reopenTimer;
};

}  // namespace orvanel
