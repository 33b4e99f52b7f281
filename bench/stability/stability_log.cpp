// Writes a log of N status lines as the program records them, from the device emulator's model:
// adjustments every few windows (each skips its settling window) and, every 100,000 windows, the
// reference lost for 200 windows, so the device goes to holdover.
#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "sim/device_model.h"

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: stability_log LINES FILE\n");
        return 2;
    }
    const long lines = std::atol(argv[1]);
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (lines <= 0 || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    orvanel::sim::DeviceModel model;
    QByteArray buffer;
    long written = 0;
    for (long w = 1; written < lines; ++w) {
        if (w % 100000 == 50000) model.setReference(false);
        if (w % 100000 == 50200) model.setReference(true);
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
