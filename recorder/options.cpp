#include "recorder/options.h"

#include "recorder/metrics.h"

#include <QRegularExpression>

namespace orvanel::recorder {

// What this build does: the ports folder and the signals are POSIX systems', the endpoint is there
// where prometheus-cpp was.
QString usage() {
    const bool metrics = Metrics::available();
    QString text = QStringLiteral("Usage: orvanel-recorder --port %1 [--log FILE] [--csv FILE]\n")
#ifdef Q_OS_WIN
                       .arg(QStringLiteral("COM3"));
#else
                       .arg(QStringLiteral("COM3|/dev/ttyUSB0"));
#endif
    text += metrics
                ? QStringLiteral(
                      "                        [--metrics [ADDR:]PORT] [--name NAME] [--retry-seconds N]\n")
                : QStringLiteral("                        [--retry-seconds N]\n");
    text += QStringLiteral(
        "Records the status lines of an Orvanel frequency standard, without a desktop.\n"
        "\n");
#ifdef Q_OS_WIN
    text += QStringLiteral("  --port PORT          the COM port, COM<n>; opened at 4800 baud, 8N1\n");
#else
    text += QStringLiteral(
        "  --port PORT          COM<n> (resolved through the ports folder, as the program does)\n"
        "                       or the path of a serial device; opened at 4800 baud, 8N1\n");
#endif
    text += QStringLiteral(
        "  --log FILE           append each status line to FILE in the program's log format\n"
        "                       (36 characters and CR LF), flushed per line\n"
        "  --csv FILE           append one row per status line and per parameter report to FILE,\n"
        "                       with the UTC time and every field decoded; a new file gets a header\n");
    if (metrics)
        text += QStringLiteral(
            "  --metrics ADDR:PORT  serve GET /metrics in the Prometheus text format on that address\n"
            "                       only; a bare PORT means 127.0.0.1:PORT ([ADDR] for IPv6)\n"
            "  --name NAME          the device label of the metrics (default: the port as given)\n");
    text += QStringLiteral(
        "  --retry-seconds N    seconds between attempts to open a missing port (default 3)\n"
        "  --help               show this text\n"
        "  --version            show the version\n"
        "\n");
#ifdef Q_OS_WIN
    text += QStringLiteral(
        "A lost port is closed and opened again every few seconds. After each open the parameters\n"
        "are asked for once. The recorder runs until it is ended (Ctrl+C in its console, or the\n"
        "service manager that runs it); each line reaches the files as it comes, so ending it\n"
        "loses none.\n"
        "Exit status: 1 when a file cannot be opened at start, 2 on bad usage.\n");
#else
    text += QStringLiteral(
        "A lost port is closed and opened again every few seconds; COM<n> is resolved anew each\n"
        "time. After each open the parameters are asked for once. SIGTERM and SIGINT end the\n"
        "recorder with status 0; SIGHUP reopens both files (for log rotation); SIGUSR1 sends the\n"
        "device the clear-alarm command once.\n");
    text +=
        metrics
            ? QStringLiteral(
                  "Exit status: 0 when stopped by a signal, 1 when a file or the metrics address cannot be\n"
                  "opened at start, 2 on bad usage.\n")
            : QStringLiteral(
                  "Exit status: 0 when stopped by a signal, 1 when a file cannot be opened at start, 2 on\n"
                  "bad usage.\n");
#endif
    return text;
}

namespace {
// "ADDR:PORT" or "PORT" to the listening address of the endpoint, or an empty string. The address
// is numeric, so that the endpoint binds to exactly the one that was given.
QString metricsAddress(const QString& text) {
    QString host = QStringLiteral("127.0.0.1");
    QString portText = text;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = text.left(colon);
        portText = text.mid(colon + 1);
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(portText).hasMatch() || portText.toInt() > 65535) return {};
    if (host == QLatin1String("localhost")) host = QStringLiteral("127.0.0.1");
    static const QRegularExpression ipv4(
        QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$"));
    static const QRegularExpression ipv6(QStringLiteral("^\\[[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*\\]$"));
    if (const QRegularExpressionMatch m = ipv4.match(host); m.hasMatch()) {
        for (int i = 1; i <= 4; ++i)
            if (m.captured(i).toInt() > 255) return {};
    } else if (!ipv6.match(host).hasMatch()) {
        return {};
    }
    return host + QLatin1Char(':') + QString::number(portText.toInt());
}

const QRegularExpression& comPattern() {
    static const QRegularExpression pattern(QStringLiteral("^COM([1-9][0-9]{0,2})$"));
    return pattern;
}
}  // namespace

int comPortNumber(const QString& port) {
    const QRegularExpressionMatch match = comPattern().match(port);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

std::optional<Options> parseOptions(const QStringList& args, QString& error) {
    Options o;
    QStringList given;  // a value given twice is a mistake, not the last one winning
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool hasValue = false;
        if (const qsizetype eq = name.indexOf(QLatin1Char('='));
            name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasValue = true;
        }
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            o.help = true;
            continue;
        }
        if (name == QLatin1String("--version")) {
            o.version = true;
            continue;
        }
        static const QStringList known{"--port", "--log", "--csv", "--metrics", "--name", "--retry-seconds"};
        if (!known.contains(name)) {
            error = QStringLiteral("unknown option '%1'").arg(args[i]);
            return std::nullopt;
        }
        if (given.contains(name)) {
            error = QStringLiteral("%1 is given more than once").arg(name);
            return std::nullopt;
        }
        given << name;
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = QStringLiteral("%1 needs a value").arg(name);
                return std::nullopt;
            }
            value = args[++i];
        }
        const auto bad = [&](const char* what) {
            error = QStringLiteral("%1 needs %2, not '%3'").arg(name, QLatin1String(what), value);
            return std::nullopt;
        };
        if (value.isEmpty()) return bad("a value");
        if (name == QLatin1String("--port")) {
            const QRegularExpression looseCom(QStringLiteral("^COM"),
                                              QRegularExpression::CaseInsensitiveOption);
            if (looseCom.match(value).hasMatch() && !comPattern().match(value).hasMatch())
                return bad("COM1 to COM999 or a device path");
            o.port = value;
        } else if (name == QLatin1String("--log")) {
            o.logPath = value;
        } else if (name == QLatin1String("--csv")) {
            o.csvPath = value;
        } else if (name == QLatin1String("--metrics")) {
            o.metricsAddress = metricsAddress(value);
            if (o.metricsAddress.isEmpty()) return bad("ADDR:PORT with a numeric address, or PORT");
        } else if (name == QLatin1String("--name")) {
            o.name = value;
        } else {
            bool ok = false;
            o.retrySeconds = value.toInt(&ok);
            if (!ok || o.retrySeconds < 1 || o.retrySeconds > 3600) return bad("seconds from 1 to 3600");
        }
    }
    if (o.help || o.version) return o;
    if (o.port.isEmpty()) {
        error = QStringLiteral("--port is required");
        return std::nullopt;
    }
    if (o.name.isEmpty()) o.name = o.port;
    return o;
}

}  // namespace orvanel::recorder
