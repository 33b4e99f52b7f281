// The week scene at length: the real program and the emulator, as tests/e2e/test_week.cpp runs it
// in a minute, with the options from the command line. Prints what it left.
//   week_bench UNPLUGS LINES_BETWEEN WINDOW_MS QUIT_KILLS REPLACE_LINK(0|1) [FULL_DISK_FOLDER]
#include <QCoreApplication>
#include <cstdio>

#include "week_scene.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using namespace orvanel::e2e;
    WeekOptions o;
    const QStringList args = app.arguments();
    const auto number = [&](int i, int fallback) { return args.size() > i ? args[i].toInt() : fallback; };
    o.unplugs = number(1, o.unplugs);
    o.linesBetween = number(2, o.linesBetween);
    o.windowMs = number(3, o.windowMs);
    o.quitKills = number(4, o.quitKills);
    o.replaceLinkWhileLost = number(5, 0) != 0;
    if (args.size() > 6) o.fullDisk = args[6];
    const WeekFigures f = runWeekScene(o);
    std::fputs(describe(o, f).toLocal8Bit().constData(), stdout);
    return f.problems.isEmpty() ? 0 : 1;
}
