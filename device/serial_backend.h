#pragma once
// The seam between the serial link and a transport to the device: QSerialPort in the programs, the
// network transport for a port on the network, a fake in the tests that need what a
// pseudo-terminal cannot play (a refused open, a failed write).
//
// A transport is driven by its driver's notifications alone: it takes the bytes its driver
// delivers as they are told (QIODevice::readyRead) into a ReceiveQueue of its own
// (device/receive_queue.h), and bytesWaiting() and readAll() answer from that queue. No call waits
// for the driver or asks it what it holds meanwhile, so a caller that counts and reads on a timer
// (the receive cycle, once a second) and one that reads at each readyRead (the recorder) see the
// same bytes in the same order. Everything runs on the thread that made the transport.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace orvanel {

class SerialBackend {
public:
    virtual ~SerialBackend() = default;
    // Opens the device for exclusive use at baud, 8N1, no flow control, DTR and RTS off.
    virtual bool open(const QString& systemPath, int baud, QString& error) = 0;
    // Closes the device; what it delivered and nobody read is dropped, and so is what was not
    // written yet.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Bytes received and not read yet; 0 while closed.
    virtual qint64 bytesWaiting() = 0;
    // Everything received and not read yet, at once; none while closed.
    virtual QByteArray readAll() = 0;
    // Hands bytes to the driver whole, without waiting for the line; false when the driver
    // refuses them (closed, gone, too much still unwritten). A failure that shows later is a loss.
    virtual bool write(const QByteArray& bytes) = 0;
    // Discards what was received and not read, and both of the driver's buffers.
    virtual void purge() = 0;
    // Called once, from the event loop and with the device closed, when the device goes away while
    // open (unplugged, the far end hung up); reason says how that showed. Bytes that arrived
    // before are handed on (onReadyRead) first.
    std::function<void(const QString& reason)> onLost;
    // Called from the event loop when new bytes have been received while open.
    std::function<void()> onReadyRead;

    // A transport that reaches its device over a connection returns from open() before the
    // connection is made, and is connecting() until then: onConnected follows from the event
    // loop, or onLost with why it could not be made. Meanwhile it is open and waits nothing;
    // bytes written go out once it is connected, or are dropped with it. A serial port is never
    // connecting.
    virtual bool connecting() const { return false; }
    std::function<void()> onConnected;
};

std::unique_ptr<SerialBackend> makeQtSerialBackend();

// The transport to a port on the network (device/network_address.h): open() takes its address.
class NetworkBackend : public SerialBackend {
public:
    // How long a name may take to resolve and a connection to be made, together.
    static constexpr int kConnectTimeoutMs = 10000;
    // For the next open: the file that keeps the token of a recorder's share (sent once connected),
    // and the certificate a TLS server's must chain to (empty: the system's authorities).
    virtual void setCredentials(const QString& tokenFile, const QString& certificateFile) = 0;
    virtual void setConnectTimeout(int milliseconds) = 0;
};
std::unique_ptr<NetworkBackend> makeNetworkBackend();

}  // namespace orvanel
