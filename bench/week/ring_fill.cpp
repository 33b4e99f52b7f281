// The week's memory: the program with everything a user leaves on for days (the monitor, logging,
// the event log's file, the statistics and trends windows, the live stability), fed a status
// line at each tick of its receive cycle until the trend ring is full (170,000 lines, a month at
// the device's pace) and then as many lines again as asked. Prints its resident memory and open
// files at the start, when the ring is full and at the end, and lines fed against lines logged.
// The receive cycle is ticked by hand, as fast as it takes the lines: at the device's pace the
// same would take a month.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "app/Orvanel_Tavelin_Main_Form.h"
#include "app/device_session.h"
#include "app/live_views.h"
#include "app/program.h"
#include "logging/serial_log.h"
#include "monitor/Stats.h"
#include "monitor/Terminal.h"
#include "monitor/trends_window.h"
#include "platform/handler.h"
#include "platform/text_file.h"
#include "program_on_lines.h"
#include "readings/trend_store.h"
#include "records/event_log.h"

using namespace orvanel;
using orvanel::bench::ProgramOnLines;

namespace {

QByteArray hex(int value, int digits) {
    return QByteArray::number(value & 0xFFFF, 16).toUpper().rightJustified(digits, '0');
}

// Line i of a locked week: an adjustment at the end of each averaging cycle of four windows, the
// DAC wandering a little, and an hour of holdover in every day (225 of 5,400 lines).
QByteArray statusLine(int i) {
    const bool holdover = i % 5400 >= 5175;
    const char change = holdover ? '.' : i % 4 == 3 ? (i % 8 == 3 ? '+' : '-') : '.';
    const int dac = 8000 + (i / 4) % 50;
    return QByteArray(holdover ? "H H  " : "L .  ") + hex(dac, 4) + ' ' + change + ' ' +
           (change == '.' ? '.' : 'F') + ' ' + hex(holdover ? 26624 : 26624 + i % 7 - 3, 4) + ' ' +
           hex(i % 4, 4) + " 0000 " + hex(i, 4) + ' ' + hex(holdover ? i % 5400 - 5175 : 0, 2) + "\r\n";
}

struct Resources {
    long residentKiB = -1;
    int openFiles = -1;
};

Resources now() {
    Resources r;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) r.residentKiB = line.mid(6).trimmed().split(' ').first().toLong();
    r.openFiles = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot).size());
    return r;
}

void report(const char* when, int lines, const Resources& r, double seconds) {
    std::printf("%-28s %9d lines  %9ld KiB resident  %4d open files  %7.1f s\n", when, lines, r.residentKiB,
                r.openFiles, seconds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int after = argc > 1 ? std::atoi(argv[1]) : 100000;  // lines after the ring is full

    const ProgramOnLines on;
    Form1_Toolbar->Button_Stats->click();
    SessionLog& sessionLog = on.program->session().log();
    runHandler([&] {
        sessionLog.file().assign(QDir::current().filePath(QStringLiteral("week.txt")));
        sessionLog.open(LogOpenMode::Create);
    });
    LiveViews& views = on.program->liveViews();
    views.events().openFile(QDir::current().filePath(EventLog::defaultFileName()));
    views.trendsWindow().showAndRaise();
    views.trendsWindow().SpanAll->click();
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    report("start", 0, now(), 0);
    const int capacity = views.trends().capacity();
    int fed = 0;
    const auto feed = [&](int lines) {
        for (int i = 0; i < lines; ++i) {
            on.tick(statusLine(++fed));
            QCoreApplication::processEvents();
        }
    };
    feed(capacity);
    report("trend ring full", fed, now(), clock.elapsed() / 1000.0);
    for (int step = 0; step < 4; ++step) {
        feed(after / 4);
        report(step < 3 ? "after the ring filled" : "end", fed, now(), clock.elapsed() / 1000.0);
    }
    runHandler([&] { sessionLog.stop(); });
    QFile log(sessionLog.file().path());
    const qint64 logged = log.open(QIODevice::ReadOnly) ? log.size() / 38 : -1;
    std::printf("lines fed %d, logged %lld, kept in the trend ring %d\n", fed, static_cast<long long>(logged),
                views.trends().size());
    return logged == fed ? 0 : 1;
}
