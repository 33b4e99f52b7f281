// orvanel-recorder: records an Orvanel's status lines without a desktop, as a service would.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>

#include "platform/text_file.h"
#include "platform/utf8_locale.h"
#include "recorder/metrics.h"
#include "recorder/options.h"
#include "recorder/recorder.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

void say(const QString& text) {
    std::fprintf(stderr, "orvanel-recorder: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

#ifdef Q_OS_UNIX
int g_signalSocket[2] = {-1, -1};

void onSignal(int signal) {
    const int saved = errno;
    const char c = static_cast<char>(signal);
    if (::write(g_signalSocket[0], &c, 1) < 0) {
        // full: a wake-up is pending anyway
    }
    errno = saved;
}

// SIGTERM and SIGINT stop the recorder, SIGHUP reopens its files; the handlers only wake the
// event loop, which does the work.
bool watchSignals(orvanel::recorder::Recorder& recorder) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalSocket) != 0) return false;
    for (int fd : g_signalSocket) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    auto* notifier =
        new QSocketNotifier(g_signalSocket[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, &recorder, [&recorder] {
        char pending[64];
        const ssize_t n = ::read(g_signalSocket[1], pending, sizeof pending);
        for (ssize_t i = 0; i < n; ++i) {
            if (pending[i] == SIGHUP) {
                recorder.reopenFiles();
            } else {
                recorder.stop();
                QCoreApplication::exit(0);
                return;
            }
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
    orvanel::ignoreWriteSignals();  // a full disk or file-size limit fails the write instead
    return true;
}
#else
bool watchSignals(orvanel::recorder::Recorder&) {
    return true;  // a Windows service stops the process; every line is flushed already
}
#endif

}  // namespace

int main(int argc, char** argv) {
    orvanel::useUtf8CharacterSet();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvanel-recorder"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANEL_VERSION));

    QString error;
    const auto options = orvanel::recorder::parseOptions(QCoreApplication::arguments().mid(1), error);
    if (!options) {
        say(error + QStringLiteral(" (try --help)"));
        return 2;
    }
    if (options->help) {
        std::fputs(orvanel::recorder::usage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options->version) {
        std::printf("orvanel-recorder %s\n", ORVANEL_VERSION);
        return 0;
    }

    std::unique_ptr<orvanel::recorder::Metrics> metrics;
    if (!options->metricsAddress.isEmpty()) {
        metrics = orvanel::recorder::Metrics::start(options->metricsAddress, options->name, error);
        if (!metrics) {
            say(error);
            return 1;
        }
        const qsizetype colon = options->metricsAddress.lastIndexOf(QLatin1Char(':'));
        say(QStringLiteral("metrics on http://%1:%2/metrics")
                .arg(options->metricsAddress.left(colon))
                .arg(metrics->port()));
    }
    orvanel::recorder::Recorder recorder(*options, metrics.get());
    if (!recorder.openFiles(error)) {
        say(error);
        return 1;
    }
    if (!watchSignals(recorder)) {
        say(QStringLiteral("cannot set up signal handling"));
        return 1;
    }
    recorder.start();
    const int status = app.exec();
    metrics.reset();  // the endpoint's threads end before the recorder goes
    return status;
}
