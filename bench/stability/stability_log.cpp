// Writes a log of N status lines as the program records them, from the device emulator's model:
// adjustments every few windows (each skips its settling window) and, every 100,000 windows, the
// reference lost for 200 windows, so the device goes to holdover; or, with LOSE and RESTORE, once
// between those windows.
#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "sim/device_model.h"

int main(int argc, char* argv[]) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: stability_log LINES FILE [LOSE RESTORE]\n");
        return 2;
    }
    const long lose = argc == 5 ? std::atol(argv[3]) : -1, restore = argc == 5 ? std::atol(argv[4]) : -1;
    const long lines = std::atol(argv[1]);
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (lines <= 0 || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    orvanel::sim::DeviceModel model;
    QByteArray buffer;
    long written = 0;
    for (long w = 1; written < lines; ++w) {
        if (lose < 0 ? w % 100000 == 50000 : w == lose) model.setReference(false);
        if (restore < 0 ? w % 100000 == 50200 : w == restore) model.setReference(true);
        for (const auto& line : model.advanceTo(w * orvanel::sim::DeviceModel::kWindowSeconds + 0.5)) {
            if (written == lines) break;
            buffer += line.bytes;
            ++written;
        }
        if (buffer.size() > (1 << 20)) {
            out.write(buffer);
            buffer.clear();
        }
    }
    out.write(buffer);
    return out.flush() ? 0 : 1;
}
