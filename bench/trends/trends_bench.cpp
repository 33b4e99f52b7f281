// Trends benchmark: what the trend store costs in memory, and what the trends window costs the
// receive cycle. The program runs as it does for a user, against a serial driver that has one
// status line waiting at every tick; each tick of the receive cycle is timed on its own.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "program_on_lines.h"
#include "app/Orvanel_Tavelin_Main_Form.h"
#include "app/live_views.h"
#include "app/program.h"
#include "device/report_lines.h"
#include "logging/event_log.h"
#include "monitor/Terminal.h"
#include "monitor/trends_window.h"
#include "platform/handler.h"

using namespace orvanel;
using orvanel::bench::LineSource;
using orvanel::bench::ProgramOnLines;

namespace {

QByteArray hex(int value, int digits) {
    return QByteArray::number(value & 0xFFFF, 16).toUpper().rightJustified(digits, '0');
}

// Whether the lines end averaging cycles (and so ask for the stability again).
bool g_adjusting = true;

// Line i of a locked run: an adjustment every fourth line, the DAC wandering a little.
QByteArray statusLine(int i) {
    const int dac = 8000 + (i / 4) % 50;
    const char change = g_adjusting && i % 4 == 3 ? '+' : '.';
    return "L .  " + hex(dac, 4) + ' ' + change + " F " + hex(26624 + i % 7 - 3, 4) + ' ' + hex(i % 4, 4) +
           " 0000 " + hex(i, 4) + " 00\r\n";
}

long residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4 : -1;  // pages of 4 KiB
}

struct Figures {
    double mean, median, p99, max;
};

Figures summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us) sum += v;
    return {sum / us.size(), us[us.size() / 2], us[us.size() * 99 / 100], us.back()};
}

// Ticks the receive cycle `ticks` times, a new line waiting each time, and lets the event loop
// run between ticks as the timer would (the trends window's repaint timer among it).
Figures tick(LineSource& source, int ticks, int& next) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(ticks));
    QElapsedTimer clock;
    for (int i = 0; i < ticks; ++i) {
        source.waiting = statusLine(next++);
        clock.start();
        runHandler([] { Form_Terminal->Timer1_Process(); });
        us.push_back(clock.nsecsElapsed() / 1000.0);
        QCoreApplication::processEvents();
    }
    return summarise(us);
}

void row(const char* name, const Figures& f) {
    std::printf("%-44s %8.1f %8.1f %8.1f %9.1f\n", name, f.mean, f.median, f.p99, f.max);
}

double paintMs(TrendChart& chart, int reps) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < reps; ++i) chart.grab();
    return clock.nsecsElapsed() / 1e6 / reps;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(100, atoi(argv[1])) : 20000;

    // Memory: the store as the program makes it, filled to its limit.
    {
        const long before = residentKiB();
        TrendStore store;
        for (int i = 0; i < TrendStore::kDefaultCapacity; ++i)
            store.append(1'800'000'000'000 + qint64(i) * 16000,
                         {'L', 8000 + i % 50, 26624 + i % 7 - 3, i, 0});
        const long after = residentKiB();
        std::printf("Trend store after %d lines: %zu bytes held (%zu per line), resident set +%ld KiB\n",
                    store.size(), store.memoryBytes(), sizeof(TrendSample), after - before);

        // What the trends add to each line, alone: the append to a full ring, and the event log
        // looking at the line (no event, as on most lines).
        std::vector<StatusLine> lines;
        for (int i = 0; i < 1000; ++i) lines.emplace_back(statusLine(i));
        constexpr int kRounds = 1000;
        QElapsedTimer clock;
        clock.start();
        for (int r = 0; r < kRounds; ++r)
            for (const StatusLine& line : lines)
                store.append(store.lastTimeMs() + 16000,
                             {line.fllState(), line.dacValue(), line.sampledFrequency(), line.timestamp(),
                              line.holdoverCounter()});
        const double appendNs = double(clock.nsecsElapsed()) / (kRounds * lines.size());
        EventLog events;
        clock.start();
        for (int r = 0; r < kRounds; ++r)
            for (const StatusLine& line : lines) events.statusLine(line);
        const double eventNs = double(clock.nsecsElapsed()) / (kRounds * lines.size());
        std::printf(
            "Per status line, decoding the fields included: trend append %.0f ns, event log %.0f ns\n\n",
            appendNs, eventNs);
    }

    const ProgramOnLines on;
    Program& program = *on.program;
    LineSource& source = *on.source;
    int next = 1;
    tick(source, 200, next);  // warm up

    std::printf("Receive cycle tick, one status line each, %d ticks a row (microseconds)\n", ticks);
    std::printf("%-44s %8s %8s %8s %9s\n", "", "mean", "median", "p99", "max");
    TrendsWindow& window = program.liveViews().trendsWindow();
    // Closed and open in turns, so that a machine busy with other work weighs on both alike.
    auto both = [&](const char* closed, const char* open) {
        for (int round = 0; round < 2; ++round) {
            window.hide();
            QCoreApplication::processEvents();
            row(closed, tick(source, ticks, next));
            window.showAndRaise();
            QCoreApplication::processEvents();
            row(open, tick(source, ticks, next));
        }
    };
    both("trends window closed", "trends window open");
    TrendStore& store = program.liveViews().trends();
    while (store.size() < store.capacity()) {
        const int i = next++;
        store.append(store.lastTimeMs() + 16000, {'L', 8000 + i % 50, 26624 + i % 7 - 3, i, 0});
    }
    window.SpanAll->click();
    both("trends window closed, 170,000 lines kept", "trends window open, 170,000 lines kept");
    // The lines above end an averaging cycle every fourth tick, some 10^5 times as often as the
    // device does, and each end copies the run for the stability: without them, the chart alone.
    g_adjusting = false;
    both("closed, 170,000 kept, no cycle ends", "open, 170,000 kept, no cycle ends");

    std::printf("\nOne repaint of the charts at %dx%d, off the receive cycle (milliseconds)\n",
                window.Chart->width(), window.Chart->height());
    std::printf("  all 170,000 lines: %.2f   last hour: ", paintMs(*window.Chart, 20));
    window.SpanHour->click();
    std::printf("%.2f\n", paintMs(*window.Chart, 20));
    return 0;
}
