// Lateness benchmark: how late the user-interface thread's event loop runs while the heaviest work
// of the windows goes on beside the monitor. A 5 ms timer runs throughout; the figure of a case is
// the largest delay of a tick past its time, from the start of the work until it is done and the
// windows have settled. The monitor's receive cycle runs as for a user, against a serial driver
// that has a status line waiting at every tick.
//
//   lateness_bench [LINES]    LINES: the DAC plot's log (default 2,000,000)
#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWheelEvent>
#include <cstdio>
#include <functional>

#include "app/Orvanel_Tavelin_Main_Form.h"
#include "app/live_views.h"
#include "app/program.h"
#include "bench/bench_support.h"
#include "logging/Graph.h"
#include "logging/chartfx3.h"
#include "monitor/Terminal.h"
#include "monitor/trends_window.h"
#include "platform/dialogs.h"
#include "platform/handler.h"

using namespace orvanel;

namespace {

QByteArray hex(int value, int digits) {
    return QByteArray::number(value & 0xFFFF, 16).toUpper().rightJustified(digits, '0');
}

// Line i of a locked run: an averaging cycle of 16 lines, the DAC wandering a little.
QByteArray statusLine(int i) {
    const int dac = 8000 + (i / 16) % 50;
    const char change = i % 16 == 15 ? '+' : '.';
    return "L .  " + hex(dac, 4) + ' ' + change + " F " + hex(26624 + i % 7 - 3, 4) + ' ' + hex(i % 16, 4) +
           " 0000 " + hex(i, 4) + " 00\r\n";
}

// A driver with the next status line waiting whenever the receive cycle looks.
class LineSource : public SerialBackend {
public:
    bool open(const QString&, int, QString&) override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    qint64 bytesWaiting() override { return 38; }
    QByteArray readAll() override { return statusLine(next++); }
    bool write(const QByteArray&) override { return true; }
    void purge() override {}
    int next = 1;

private:
    bool m_open = false;
};

class ChosenFile : public DialogProvider {
public:
    explicit ChosenFile(QString path) : m_path(std::move(path)) {}
    std::optional<QString> openFile(const OpenFileRequest&) override { return m_path; }
    bool abortRetry(const QString&, const QString&) override { return true; }

private:
    QString m_path;
};

// A log of `lines` status lines, an adjustment at every third.
bool writeLog(const QString& path, int lines) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray block;
    for (int i = 0; i < lines; ++i) {
        const char change = i % 3 == 0 ? '+' : '.';
        block += "L .  " + hex(8000 + (i / 30) % 400, 4) + ' ' + change + " F 6800 " + hex(i, 4) + " 0000 " +
                 hex(i / 2, 4) + " 00\r\n";
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
    return file.error() == QFile::NoError;
}

// Asks the system to forget what it has cached of a file, so that the next read comes from the disk.
void dropFromPageCache(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The event loop's largest lateness while it runs: a timer every kPeriodMs, each tick's delay
// past the one before plus the period.
class LatenessProbe : public QObject {
public:
    static constexpr int kPeriodMs = 5;
    LatenessProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kPeriodMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worstNs = std::max(m_worstNs, now - m_lastNs - kPeriodMs * 1000000LL);
            m_lastNs = now;
        });
    }
    void start() {
        m_worstNs = 0;
        m_clock.start();
        m_lastNs = 0;
        m_timer.start();
    }
    double stopMs() {
        m_timer.stop();
        return m_worstNs / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_worstNs = 0;
};

// Runs the event loop until done() holds (checked every 10 ms) or timeoutMs pass, then settleMs more.
bool spin(const std::function<bool()>& done, int timeoutMs, int settleMs = 300) {
    QElapsedTimer clock;
    clock.start();
    bool ok = done();
    while (!ok && clock.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
        ok = done();
    }
    QEventLoop loop;
    QTimer::singleShot(settleMs, &loop, &QEventLoop::quit);
    loop.exec();
    return ok;
}

// One case: work starts from the event loop, the probe runs until done() and the settling time.
void measure(const char* name, const std::function<void()>& work, const std::function<bool()>& done,
             int timeoutMs = 120000) {
    LatenessProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, [&work] { runHandler(work); });
    const bool ok = spin(done, timeoutMs);
    const double worst = probe.stopMs();
    std::printf("%-58s %9.1f %9.0f%s\n", name, worst, clock.elapsed() - 300.0, ok ? "" : "  (timed out)");
    std::fflush(stdout);
}

void wheel(QWidget* w, QPoint at, int delta) {
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int logLines = argc > 1 ? std::max(1000, atoi(argv[1])) : 2000000;
    setErrorReporter(
        [](const QString& message) { std::fprintf(stderr, "error: %s\n", qPrintable(message)); });

    const QString log = QDir::current().filePath(QStringLiteral("year.txt"));
    if (!writeLog(log, logLines)) return 1;
    setDialogProvider(std::make_unique<ChosenFile>(log));

    if (!bench::writeDesignSettings()) return 1;
    auto owned = std::make_unique<LineSource>();
    LineSource& source = *owned;
    Program program(std::move(owned));
    program.showMainWindow();
    Form1_Toolbar->Button2_Monitor->click();  // the receive cycle runs, a line at every tick

    std::printf("Largest lateness of a %d ms timer on the user-interface thread (ms), and how long\n",
                LatenessProbe::kPeriodMs);
    std::printf("%-58s %9s %9s\n", "", "lateness", "took ms");

    measure(
        "idle, the monitor receiving, 2 s", [] {}, [] { return false; }, 2000);

    // From the disk (the log and the old scratch copy dropped from the page cache first), then
    // again with both in it.
    for (const bool cold : {true, false}) {
        if (cold) {
            dropFromPageCache(log);
            dropFromPageCache(QStringLiteral("Orvanel_Log_X.tmp"));
        }
        Form_Graph->hide();
        Form_Graph->Graph1->OpenDataEx(TChartfx::kValues, 1, 0);
        Form_Graph->Graph1->CloseData(TChartfx::kValues);
        measure(
            qPrintable(QStringLiteral("DAC plot of a %1-line log, %2")
                           .arg(logLines)
                           .arg(cold ? "from the disk" : "cached")),
            [] { Form1_Toolbar->Button6_PlotDac->click(); },
            [] { return Form_Graph->isVisible() && Form_Graph->Graph1->drawnValueCount() > 0; });
    }

    TrendStore& store = program.liveViews().trends();
    TrendsWindow& window = program.liveViews().trendsWindow();
    Form_Terminal->Timer1->setInterval(0);  // lines as fast as the receive cycle takes them
    measure(
        "trends: window open, the store filled to 170,000 lines", [&window] { window.showAndRaise(); },
        [&store] { return store.size() == store.capacity(); }, 600000);
    Form_Terminal->Timer1->setInterval(1000);
    spin([] { return false; }, 0, 1000);

    window.hide();
    spin([] { return false; }, 0, 200);
    const int before = window.StabilityWorker->completed();
    measure(
        "trends: the window opened at 170,000 lines", [&window] { window.showAndRaise(); },
        [&window, before] { return window.StabilityWorker->completed() > before; });

    for (QToolButton* span :
         {window.SpanHour, window.Span6Hours, window.Span24Hours, window.Span7Days, window.SpanAll}) {
        measure(
            qPrintable(QStringLiteral("trends: span %1 at 170,000 lines").arg(span->text())),
            [span] { span->click(); }, [] { return true; });
    }

    // Each notch a wheel event of its own and a paint, 30 ms apart, as a hand turns a wheel.
    int notches = 0;
    measure(
        "trends: zoom in 10 notches and out again at 170,000 lines",
        [&window, &notches] {
            auto* turning = new QTimer(window.Chart);
            QObject::connect(turning, &QTimer::timeout, window.Chart, [&window, &notches, turning] {
                wheel(window.Chart, window.Chart->plotArea().center(), notches < 10 ? 120 : -120);
                window.Chart->repaint();
                if (++notches == 20) turning->deleteLater();
            });
            turning->start(30);
        },
        [&notches] { return notches >= 20; });
    window.SpanAll->click();

    const int cycles = window.StabilityWorker->completed();
    Form_Terminal->Timer1->setInterval(20);
    measure(
        "trends: 10 s of lines every 20 ms past the fill (repaints, stability)", [] {}, [] { return false; },
        10000);
    Form_Terminal->Timer1->setInterval(1000);
    std::printf("  (%d stability computations meanwhile, %d lines in all)\n",
                window.StabilityWorker->completed() - cycles, source.next - 1);
    return 0;
}
