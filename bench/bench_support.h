#pragma once
// What the benchmarks share.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace orvanel::bench {

// The settings file of the design's places and COM1 in the current folder, as a user's program
// has it, so that the program starts without asking for the port.
inline bool writeDesignSettings() {
    const QByteArray settings = "2\r\n1\r\n2\r\n80\r\n466\r\n80\r\n2\r\n353\r\n1\r\n";
    QFile cfg(QStringLiteral("Tavelin.cfg"));
    return cfg.open(QIODevice::WriteOnly) && cfg.write(settings) == settings.size();
}

}  // namespace orvanel::bench
