#pragma once
// A log as the program writes it, made by the device emulator's model in emulated time: the loop
// adjusts (each adjustment skips the settling window) and the reference is lost for a while, so
// that the device goes to holdover.
#include <QByteArray>
#include <QFile>
#include <QString>

#include "sim/device_model.h"

namespace orvanel::test {

struct SimLog {
    QByteArray bytes;
    int lines = 0;
    int holdover = 0;
    int firstSample = -1, lastSample = -1;  // windows of the first and last sample outside holdover
    int samples = 0;
};

// The first `warmUp` windows are not logged: the loop has settled when the log starts.
inline SimLog makeSimLog(int windows, int loseAt, int restoreAt, std::uint64_t seed = 1,
                         const sim::OscillatorConfig& config = {}, int warmUp = 0) {
    sim::OscillatorConfig oscillator = config;
    oscillator.seed = seed;
    sim::DeviceModel model(oscillator);
    SimLog log;
    for (int w = 1; w <= windows; ++w) {
        if (w == loseAt) model.setReference(false);
        if (w == restoreAt) model.setReference(true);
        for (const auto& line : model.advanceTo(w * sim::DeviceModel::kWindowSeconds + 0.5)) {
            if (w <= warmUp) continue;
            log.bytes += line.bytes;
            ++log.lines;
            const int stamp = line.bytes.mid(29, 4).toInt(nullptr, 16);
            if (line.bytes[0] == 'H') {
                ++log.holdover;
                continue;
            }
            if (log.firstSample < 0) log.firstSample = stamp;
            log.lastSample = stamp;
            ++log.samples;
        }
    }
    return log;
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace orvanel::test
