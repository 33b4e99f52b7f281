// orvanel-recorder: records an Orvanel's status lines without a desktop, as a service would.
#include <QCoreApplication>
#include <cstdio>

#include "platform/signal_watch.h"
#include "platform/text_file.h"
#include "recorder/metrics.h"
#include "recorder/options.h"
#include "recorder/recorder.h"

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

void say(const QString& text) {
    std::fprintf(stderr, "orvanel-recorder: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

#ifdef Q_OS_UNIX
// SIGTERM and SIGINT stop the recorder, SIGHUP reopens its files; the handlers only wake the
// event loop, which does the work.
bool watchSignals(orvanel::recorder::Recorder& recorder) {
    auto* watch = new orvanel::SignalWatch(orvanel::endSignals(), QCoreApplication::instance());
    if (!watch->watching()) return false;
    QObject::connect(watch, &orvanel::SignalWatch::received, &recorder, [&recorder, watch](int signal) {
        if (signal == SIGHUP) {
            recorder.reopenFiles();
        } else {
            recorder.stop();
            QCoreApplication::exit(0);
            watch->disconnect();  // signals still pending are of no more use
        }
    });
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
