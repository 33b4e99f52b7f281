#pragma once
// A serial driver for the benchmarks that run the program in-process: one status line waiting
// whenever the benchmark put one there, so that each tick of the receive cycle takes one.
#include <QByteArray>
#include <utility>

#include "device/serial_backend.h"

namespace orvanel::bench {

class LineSource : public SerialBackend {
public:
    bool open(const QString&, int, QString&) override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    qint64 bytesWaiting() override { return waiting.size(); }
    QByteArray readAll() override { return std::exchange(waiting, QByteArray()); }
    bool write(const QByteArray&) override { return true; }
    void purge() override { waiting.clear(); }
    QByteArray waiting;  // what the next read gets

private:
    bool m_open = false;
};

}  // namespace orvanel::bench
