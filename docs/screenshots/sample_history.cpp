// Writes the trends and events a program would have kept over a day at the emulated device, in a
// working folder, for the screenshots of the period summary: the loop locking at power-up, a
// holdover of 40 minutes when the reference goes away in the afternoon, and lock won again. The
// lines are those of the emulator's model, at the times a program running all day would have
// read them, ending a minute before now; the files are written by the program's own history code.
//
//   sample_history FOLDER
#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>
#include <cstdio>

#include "app/device_session.h"
#include "device/report_lines.h"
#include "readings/trend_history.h"
#include "records/event_history.h"
#include "sim/device_model.h"

using namespace orvanel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: sample_history FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    constexpr qint64 kDayMs = 86400000;
    const qint64 end = QDateTime::currentMSecsSinceEpoch() / 60000 * 60000 - 60000;
    const qint64 start = end - kDayMs;
    qint64 now = start;
    DeviceSession session({[&now] { return QDateTime::fromMSecsSinceEpoch(now, QTimeZone::utc()); },
                           [&now, start] { return now - start; }});
    TrendHistory trends(folder, session.trends());
    EventHistory events(folder, session.events());
    if (const auto refused = trends.load(start)) {
        std::fprintf(stderr, "%s\n", qPrintable(*refused));
        return 1;
    }
    if (const auto refused = events.load()) {
        std::fprintf(stderr, "%s\n", qPrintable(*refused));
        return 1;
    }
    QObject::connect(&session, &DeviceSession::trendsChanged, &trends, &TrendHistory::lineAppended);
    session.events().programStarted(QStringLiteral("(a sample day)"));
    session.portOpened(QStringLiteral("COM1 (/dev/ttyUSB0)"));

    sim::OscillatorConfig oscillator;
    oscillator.seed = 3;
    oscillator.drift = 0.05;  // counts per window, per hour: the DAC drifts down some 19 steps a day
    sim::DeviceModel model(oscillator);
    const double lossFrom = 14.5 * 3600, lossTo = lossFrom + 40 * 60;  // seconds after the start
    for (double t = sim::DeviceModel::kWindowSeconds; t * 1000 < kDayMs;
         t += sim::DeviceModel::kWindowSeconds) {
        model.setReference(t < lossFrom || t >= lossTo);
        for (const sim::EmittedLine& emitted : model.advanceTo(t + 0.5)) {
            now = start + qint64(emitted.time * 1000) + 300;  // read at the next tick
            session.statusLine(StatusLine(emitted.bytes));
        }
    }
    now = end;
    session.events().programEnded();
    std::printf("%d lines from %s to %s\n", session.trends().size(),
                qPrintable(QDateTime::fromMSecsSinceEpoch(start, QTimeZone::utc()).toString(Qt::ISODate)),
                qPrintable(QDateTime::fromMSecsSinceEpoch(end, QTimeZone::utc()).toString(Qt::ISODate)));
    return 0;
}
