#pragma once
// The seam between the serial link and the serial driver: QSerialPort in the programs, a fake in
// the tests that need what a pseudo-terminal cannot play (a refused open, a failed write).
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
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual qint64 bytesWaiting() = 0;
    virtual QByteArray readAll() = 0;
    virtual bool write(const QByteArray& bytes) = 0;
    virtual void purge() = 0;
    // Called once, from the event loop and with the device closed, when the device goes away while
    // open (unplugged, the far end hung up); reason says how that showed.
    std::function<void(const QString& reason)> onLost;
    // Called when new bytes have arrived while open.
    std::function<void()> onReadyRead;
};

std::unique_ptr<SerialBackend> makeQtSerialBackend();

}  // namespace orvanel
