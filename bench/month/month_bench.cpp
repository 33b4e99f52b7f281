// The month scene: the real program and the emulator over a month of the device's time, the
// program's clock sped up. Prints what it left.
//   month_bench DAYS SPEED TRENDS_OPEN(0|1) [LOG_DISK_FOLDER]
#include <QCoreApplication>
#include <cstdio>

#include "month_scene.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using namespace orvanel::e2e;
    MonthOptions o;
    const QStringList args = app.arguments();
    if (args.size() > 1) o.days = args[1].toDouble();
    if (args.size() > 2) o.speed = args[2].toInt();
    if (args.size() > 3) o.trendsOpen = args[3].toInt() != 0;
    if (args.size() > 4) o.logDisk = args[4];
    const MonthFigures f = runMonthScene(o);
    std::fputs(describe(o, f).toLocal8Bit().constData(), stdout);
    return f.problems.isEmpty() ? 0 : 1;
}
