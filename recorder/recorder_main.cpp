// orvanel-recorder: records an Orvanel's status lines without a desktop, as a service would.
#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <cstdio>

#include "device/port_names.h"
#include "platform/signal_watch.h"
#include "platform/standard_output.h"
#include "platform/system_path.h"
#include "platform/text_file.h"
#include "platform/utf8_locale.h"
#include "recorder/metrics.h"
#include "recorder/options.h"
#include "recorder/recorder.h"
#include "recorder/service.h"
#include "recorder/share.h"

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

using orvanel::recorder::Priority;
using orvanel::recorder::say;

#ifdef Q_OS_UNIX
// SIGTERM and SIGINT stop the recorder, SIGHUP reopens its files, SIGUSR1 clears the device's
// alarm latch; the handlers only wake the event loop, which does the work.
bool watchSignals(orvanel::recorder::Recorder& recorder) {
    std::vector<int> watched = orvanel::endSignals();
    watched.push_back(SIGUSR1);
    auto* watch = new orvanel::SignalWatch(watched, QCoreApplication::instance());
    if (!watch->watching()) return false;
    QObject::connect(watch, &orvanel::SignalWatch::received, &recorder, [&recorder, watch](int signal) {
        if (signal == SIGHUP) {
            recorder.reopenFiles();
        } else if (signal == SIGUSR1) {
            recorder.clearAlarmLatch();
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
    orvanel::useUtf8CharacterSet();
    orvanel::rememberArgumentBytes(argc, argv);  // paths that are not UTF-8 reach the system as given
    orvanel::printLinesAsTheyAre();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvanel-recorder"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANEL_VERSION));

    // The service unit names the file its arguments come from: a missing one is said by its name,
    // and a mistake in the arguments points to it. Both are usage errors, which the unit does not
    // restart.
    const QString argumentsFile = qEnvironmentVariable("ORVANEL_RECORDER_ARGUMENTS_FILE");
    if (!argumentsFile.isEmpty() && !orvanel::pathExists(argumentsFile)) {
        say(Priority::Error, {},
            QStringLiteral(
                "%1 is missing: it holds this recorder's arguments (ORVANEL_RECORDER_ARGS=\"--port ...\")")
                .arg(argumentsFile));
        return 2;
    }
    QString error;
    const auto options = orvanel::recorder::parseOptions(QCoreApplication::arguments().mid(1), error);
    if (!options) {
        say(Priority::Error, {},
            error + (argumentsFile.isEmpty()
                         ? QStringLiteral(" (try --help)")
                         : QStringLiteral(" (the arguments are in %1; try --help)").arg(argumentsFile)));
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
        metrics = orvanel::recorder::Metrics::start(options->metricsAddress, options->name,
                                                    QStringLiteral(ORVANEL_VERSION), error);
        if (!metrics) {
            say(Priority::Error, {}, error);
            return 1;
        }
        const qsizetype colon = options->metricsAddress.lastIndexOf(QLatin1Char(':'));
        say(Priority::Info, {},
            QStringLiteral("metrics on http://%1:%2/metrics")
                .arg(options->metricsAddress.left(colon))
                .arg(metrics->port()));
    }
    std::unique_ptr<orvanel::recorder::Share> share;
    if (!options->shareAddress.isEmpty()) {
        orvanel::recorder::ShareSettings settings;
        settings.address = options->shareAddress;
        settings.allowCommands = options->shareCommands;
        settings.certificateFile = options->shareCertificate;
        settings.keyFile = options->shareKey;
        settings.maxClients = options->shareClients;
        settings.clientBacklog = static_cast<qint64>(options->shareBacklogKiB) * 1024;
        if (!options->shareTokenFile.isEmpty()) {
            const auto token = orvanel::readSecretFile(options->shareTokenFile, error);
            if (!token) {
                say(Priority::Error, {}, QStringLiteral("cannot share: ") + error);
                return 1;
            }
            settings.token = *token;
        }
        share = orvanel::recorder::Share::start(settings, metrics.get(), options->name, error);
        if (!share) {
            say(Priority::Error, {}, error);
            return 1;
        }
        const qsizetype colon = options->shareAddress.lastIndexOf(QLatin1Char(':'));
        say(Priority::Info, {},
            QStringLiteral("sharing the line on %1://%2:%3 (commands %4)")
                .arg(share->tls() ? QStringLiteral("tls") : QStringLiteral("tcp"),
                     options->shareAddress.left(colon))
                .arg(share->port())
                .arg(options->shareCommands ? QStringLiteral("taken from clients that give the token")
                                            : QStringLiteral("refused")));
    }
    orvanel::recorder::Recorder recorder(*options, metrics.get());
    recorder.setShare(share.get());
    if (!recorder.openFiles(error)) {
        say(Priority::Error, {}, error);
        return 1;
    }
    if (!watchSignals(recorder)) {
        say(Priority::Error, {},
            QStringLiteral("cannot set up signal handling: %1").arg(orvanel::recorder::systemErrorText(errno)));
        return 1;
    }
    // Files and endpoint are up and the port has been tried once (a device that is not there yet
    // is waited for while running, as after an unplug): the service has started.
    recorder.start();
    orvanel::recorder::notifyReady(recorder.status());
    QTimer watchdog;
    if (const int interval = orvanel::recorder::watchdogIntervalMs(); interval > 0) {
        QObject::connect(&watchdog, &QTimer::timeout, [] { orvanel::recorder::notifyWatchdog(); });
        watchdog.start(interval);
    }
    const int status = app.exec();
    recorder.setShare(nullptr);
    share.reset();
    metrics.reset();  // the endpoint's thread ends before the recorder goes
    return status;
}
