#pragma once
// What a transport has taken from its driver and nobody has read yet: the receive cycle's count of
// waiting bytes and its read come from here, never from the driver itself.
#include <QByteArray>

namespace orvanel {

class ReceiveQueue {
public:
    // About a hundred status lines: as much as a serial driver's receive queue holds for a port
    // that nobody reads (the monitor closed, a box up). A fast source on the wrong port cannot
    // fill the memory.
    static constexpr qsizetype kCapacity = 4096;

    explicit ReceiveQueue(qsizetype capacity = kCapacity) : m_capacity(capacity) {}

    // Takes what arrived; what does not fit is lost, as a full driver queue loses it, and
    // counted. Returns how many bytes were taken.
    qsizetype append(const QByteArray& bytes) {
        const qsizetype room = m_capacity - m_bytes.size();
        const qsizetype taken = bytes.size() <= room ? bytes.size() : room;
        m_bytes.append(bytes.constData(), taken);
        m_lost += bytes.size() - taken;
        return taken;
    }
    qsizetype size() const { return m_bytes.size(); }
    bool isFull() const { return m_bytes.size() >= m_capacity; }
    QByteArray takeAll() {
        QByteArray all;
        all.swap(m_bytes);
        return all;
    }
    void clear() { m_bytes.clear(); }
    // Bytes lost to a full queue since the queue was made.
    qint64 lost() const { return m_lost; }

private:
    qsizetype m_capacity;
    QByteArray m_bytes;
    qint64 m_lost = 0;
};

}  // namespace orvanel
