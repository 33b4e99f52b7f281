// The Stability window alone on one file, as the program shows it, for a test that holds it to a
// memory limit: once the window is shown, the address space is limited to what the process has
// then and ROOM_MB more, so that what the window and its analysis take is what counts (the
// program, with all its windows, starts at some 600 MB: a limit of 1 GB leaves it 400 MB). Prints
// how the analysis ended and the address space at the start and at its peak; exits 0 with
// results, 1 without.
//
//   stability_window_run FILE [ROOM_MB] [all | NAME,NAME...]   (all: every statistic ticked; names:
//                                                              those alone, as --stats takes them)
//
// For screenshots under a window system: ORVANEL_WINDOW_TAU0 types a tau0 once the results are
// in (so that they stand marked), ORVANEL_WINDOW_HOLD_MS keeps the window that long afterwards,
// having printed "shown"; ORVANEL_WINDOW_TABLE_ROW scrolls the table to that row and gives it the
// splitter's room.
#include <QApplication>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/statistics_table.h"
#include "platform/handler.h"
#include "stability/stability_window.h"
#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

#ifdef Q_OS_LINUX
namespace {
// A line of /proc/self/status in kB, 0 where there is none.
long long vm(const char* name) {
    long long value = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t length = std::strlen(name);
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, name, length) == 0 && line[length] == ':')
                value = std::atoll(line + length + 1);
        std::fclose(status);
    }
    return value;
}
}  // namespace
#endif

int main(int argc, char* argv[]) {
    if (argc < 2) return 2;
    QApplication app(argc, argv);
    QString error;
    orvanel::setErrorReporter([&](const QString& message) { error = message; });
    orvanel::TForm_Stability window;
    if (argc > 3) {
        const QStringList names = QString::fromLatin1(argv[3]).split(QLatin1Char(','));
        for (const orvanel::analysis::StatisticRow& row : orvanel::analysis::kStatisticTable)
            window.CheckBox_Statistic[orvanel::analysis::statisticIndex(row.statistic)]->setChecked(
                names.contains(QLatin1String("all")) || names.contains(QLatin1String(row.name)));
    }
    window.show();
    QApplication::processEvents();
#ifdef Q_OS_LINUX
    if (argc > 2 && std::atoll(argv[2]) > 0) {
        const rlim_t bytes = static_cast<rlim_t>(vm("VmSize") + std::atoll(argv[2]) * 1024) * 1024;
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_AS, &limit);
    }
    std::printf("start %lld kB\n", vm("VmSize"));
#endif
    QSignalSpy finished(&window, &orvanel::TForm_Stability::computationFinished);
    window.openFile(QString::fromLocal8Bit(argv[1]));
    if (!finished.wait(600000)) {
        std::printf("not finished\n");
        return 1;
    }
    std::printf("points %zu\nerror %s\n", window.points().size(), qPrintable(error));
    if (!qEnvironmentVariableIsEmpty("ORVANEL_WINDOW_TAU0"))
        window.Edit_Tau0->setText(qEnvironmentVariable("ORVANEL_WINDOW_TAU0"));
    if (!qEnvironmentVariableIsEmpty("ORVANEL_WINDOW_TABLE_ROW")) {
        if (auto* splitter = window.findChild<QSplitter*>(QStringLiteral("Splitter1")))
            splitter->setSizes({250, 900});
        window.Table1->scrollTo(
            window.Table1->model()->index(qEnvironmentVariableIntValue("ORVANEL_WINDOW_TABLE_ROW"), 0),
            QAbstractItemView::PositionAtTop);
    }
    if (const int hold = qEnvironmentVariableIntValue("ORVANEL_WINDOW_HOLD_MS"); hold > 0) {
        QTest::qWait(300);
        std::printf("shown\n");
        std::fflush(stdout);
        QTest::qWait(hold);
    }
#ifdef Q_OS_LINUX
    std::printf("peak %lld kB\nresident %lld kB\n", vm("VmPeak"), vm("VmHWM"));
#endif
    return window.points().empty() || !error.isEmpty() ? 1 : 0;
}
