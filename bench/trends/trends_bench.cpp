// Trends benchmark: what the trend store costs in memory, and what the trends window costs the
// receive cycle. The program runs as it does for a user, against a serial driver that has one
// status line waiting at every tick; each tick of the receive cycle is timed on its own.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/Orvanel_Tavelin_Main_Form.h"
#include "app/live_views.h"
#include "app/program.h"
#include "bench/bench_support.h"
#include "device/report_lines.h"
#include "monitor/Terminal.h"
#include "monitor/trends_window.h"
#include "platform/handler.h"
#include "platform/utc_time.h"
#include "program_on_lines.h"
#include "records/event_log.h"
#include "sim/device_model.h"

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

// Line i of a locked run at the device's averaging: a cycle ends every 16 lines.
QByteArray memoryLine(int i) {
    const char change = i % 16 == 15 ? '+' : '.';
    return "L .  " + hex(8000 + (i / 16) % 50, 4) + ' ' + change + " F " + hex(26624 + i % 7 - 3, 4) + ' ' +
           hex(i % 16, 4) + " 0000 " + hex(i, 4) + " 00\r\n";
}

// A figure of /proc/self/status in KiB ("VmRSS:", "RssAnon:"), -1 where there is none.
long statusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

long residentKiB() {
    return statusKiB("VmRSS:");
}

// Resident memory as "<all> (<anonymous>) MB": the anonymous part is the heap and the threads'
// heap regions, without the program's and libraries' pages, which the system may drop and read
// again as it needs memory elsewhere.
QByteArray memoryText() {
    return QByteArray::number(statusKiB("VmRSS:") / 1024.0, 'f', 1) + " (" +
           QByteArray::number(statusKiB("RssAnon:") / 1024.0, 'f', 1) + ")";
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

// One whole drawing of the charts: the chart keeps its last drawing until what it shows changes,
// so each repaint here is at a width one pixel off the last.
double paintMs(TrendChart& chart, int reps) {
    const QSize size = chart.size();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < reps; ++i) {
        chart.resize(size.width() - i % 2, size.height());
        chart.grab();
    }
    const double ms = clock.nsecsElapsed() / 1e6 / reps;
    chart.resize(size);
    return ms;
}

}  // namespace

// Resident memory of the program as a user runs it with the trends window open: at the start,
// once the receive cycle has filled the trend store, and every 20,000 lines after it, the lines
// coming as fast as the receive cycle takes them and an averaging cycle ending every 16 lines.
int memoryRun(int further) {
    if (!bench::writeDesignSettings()) return 1;
    auto owned = std::make_unique<LineSource>();
    LineSource& source = *owned;
    Program program(std::move(owned));
    program.showMainWindow();
    Form1_Toolbar->Button2_Monitor->click();
    Form_Terminal->Timer1->stop();  // ticked by hand
    TrendsWindow& window = program.liveViews().trendsWindow();
    window.showAndRaise();
    QCoreApplication::processEvents();
    const TrendStore& store = program.liveViews().trends();
    int next = 1;
    auto feed = [&](int lines) {
        for (int i = 0; i < lines; ++i) {
            source.waiting = memoryLine(next++);
            runHandler([] { Form_Terminal->Timer1_Process(); });
            QCoreApplication::processEvents();
        }
    };
    std::printf("Resident memory with the trends window open, MB (anonymous in brackets)\n");
    std::printf("  at the start                %14s\n", memoryText().constData());
    std::fflush(stdout);
    while (store.size() < store.capacity()) feed(1000);
    std::printf("  store full, %7d lines    %14s\n", next - 1, memoryText().constData());
    std::fflush(stdout);
    for (int done = 0; done < further; done += 20000) {
        feed(20000);
        std::printf("  +%-7d lines past the fill %14s   (%d stability computations)\n", done + 20000,
                    memoryText().constData(), window.StabilityWorker->completed());
        std::fflush(stdout);
    }
    return 0;
}

// The same with the lines of the device emulator (EMULATOR, at WINDOW_MS a window, default 20)
// through the real serial port, the receive cycle ticking at the emulator's pace: lines after an
// adjustment come a window late, the averaging cycles end as the device's do, and the time between
// them leaves the worker threads idle as at the device's pace, only shorter.
int emulatorMemoryRun(const QString& emulator, int further) {
    const int windowMs =
        qEnvironmentVariableIsSet("WINDOW_MS") ? qEnvironmentVariableIntValue("WINDOW_MS") : 20;
    const QString ports = QDir::current().filePath(QStringLiteral("config/Orvanel_Tavelin/ports"));
    qputenv("XDG_CONFIG_HOME", QDir::current().filePath(QStringLiteral("config")).toLocal8Bit());
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(emulator, {QStringLiteral("--link"), ports + QStringLiteral("/COM1"),
                         QStringLiteral("--window-ms"), QString::number(windowMs)});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) return 1;
    if (!bench::writeDesignSettings()) return 1;
    int status = 0;
    {
        Program program;
        program.showMainWindow();
        Form1_Toolbar->Button2_Monitor->click();
        Form_Terminal->Timer1->setInterval(windowMs / 2);
        TrendsWindow& window = program.liveViews().trendsWindow();
        if (!qEnvironmentVariableIsSet("TRENDS_CLOSED")) window.showAndRaise();
        const TrendStore& store = program.liveViews().trends();
        const auto runUntil = [](const std::function<bool()>& done) {
            while (!done()) {
                QEventLoop loop;
                QTimer::singleShot(200, &loop, &QEventLoop::quit);
                loop.exec();
            }
        };
        runUntil([&store] { return store.size() > 0; });
        std::printf(
            "Resident memory with the trends window %s, lines from the emulator, MB (anonymous in "
            "brackets)\n",
            qEnvironmentVariableIsSet("TRENDS_CLOSED") ? "closed" : "open");
        std::printf("  at the start                %14s\n", memoryText().constData());
        std::fflush(stdout);
        runUntil([&store] { return store.size() == store.capacity(); });
        const std::int64_t full = store.appended();
        std::printf("  store full, %7lld lines    %14s\n", static_cast<long long>(full),
                    memoryText().constData());
        std::fflush(stdout);
        for (int done = 20000; done <= further; done += 20000) {
            runUntil([&store, full, done] { return store.appended() >= full + done; });
            std::printf("  +%-7d lines past the fill %14s   (%d stability computations)\n", done,
                        memoryText().constData(), window.StabilityWorker->completed());
            std::fflush(stdout);
        }
    }
    sim.terminate();
    sim.waitForFinished(5000);
    return status;
}

// A week of the emulator's device model played into the trend store at the device's own times,
// from its seventh hour after power-up on: a holdover of six hours on the third day, the FLL disabled for two
// hours on the fifth with the DAC tuned by hand, the port away for an hour on the sixth. Prints the time of
// one repaint of the charts at each span; with a number of seconds after "week", the trends window stays up
// that long (for a screenshot), with "dark" on a dark palette.
int weekRun(int showSeconds, bool dark) {
    if (dark) {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(45, 45, 48));
        palette.setColor(QPalette::WindowText, QColor(225, 225, 225));
        palette.setColor(QPalette::Base, QColor(28, 28, 30));
        palette.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
        palette.setColor(QPalette::Text, QColor(225, 225, 225));
        palette.setColor(QPalette::Button, QColor(60, 60, 64));
        palette.setColor(QPalette::ButtonText, QColor(225, 225, 225));
        palette.setColor(QPalette::Highlight, QColor(60, 110, 180));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
        palette.setColor(QPalette::ToolTipText, QColor(225, 225, 225));
        QApplication::setPalette(palette);
    }
    TrendStore store;
    sim::DeviceModel device;
    const qint64 t0 = utcDateTime(QDate(2026, 12, 14), QTime(0, 0)).toMSecsSinceEpoch();
    constexpr double kHour = 3600, kDay = 24 * kHour;
    const auto command = [&device](sim::Command::Kind kind, char letter = 0, int value = 0) {
        device.execute({kind, letter, value});
    };
    for (double t = 600; t <= 7 * kDay + 6 * kHour; t += 600) {
        if (t == 2 * kDay + 10 * kHour) device.setReference(false);
        if (t == 2 * kDay + 16 * kHour) device.setReference(true);
        if (t == 4 * kDay + 9 * kHour) command(sim::Command::Disable);
        if (t == 4 * kDay + 9 * kHour + 1200) command(sim::Command::Parameter, 'T', device.dac() / 16 + 3);
        if (t == 4 * kDay + 11 * kHour) command(sim::Command::Enable);
        for (const sim::EmittedLine& line : device.advanceTo(t)) {
            // From the seventh hour on: the loop has locked and warmed up by then.
            const bool away = line.time >= 5 * kDay + 14 * kHour && line.time < 5 * kDay + 15 * kHour;
            if (away || line.time < 6 * kHour) continue;
            const StatusLine status(line.bytes);
            store.append(t0 + qint64(line.time * 1000),
                         {status.fllState(), status.dacValue(), status.sampledFrequency(), status.timestamp(),
                          status.holdoverCounter()});
        }
    }
    TrendsWindow window(store);
    window.resize(1100, 760);
    window.move(20, 20);
    window.show();
    QCoreApplication::processEvents();
    std::printf("A week of the emulated device: %d lines\n", store.size());
    std::printf("One repaint of the charts at %dx%d (milliseconds)\n", window.Chart->width(),
                window.Chart->height());
    for (QToolButton* span :
         {window.SpanHour, window.Span6Hours, window.Span24Hours, window.SpanAll, window.Span7Days}) {
        span->click();
        std::printf("  %-7s %6.2f\n", qPrintable(span->text()), paintMs(*window.Chart, 10));
    }
    window.StabilityWorker->request();
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < showSeconds * 1000) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return 0;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "week") == 0)
        return weekRun(argc > 2 ? atoi(argv[2]) : 0, argc > 3 && qstrcmp(argv[3], "dark") == 0);
    if (argc > 1 && qstrcmp(argv[1], "memory") == 0) {
        const int further = argc > 2 ? std::max(20000, atoi(argv[2])) : 100000;
        if (qEnvironmentVariableIsSet("EMULATOR"))
            return emulatorMemoryRun(qEnvironmentVariable("EMULATOR"), further);
        return memoryRun(further);
    }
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
