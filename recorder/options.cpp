/*
 * Turns the command line into an Options value and builds the help text. parseOptions makes one
 * pass over the arguments and checks each value as it meets it; rules that span several options
 * wait until the loop is done, so the order on the command line does not matter there. The two
 * listening addresses go through metricsAddress, and shareProblem relies on the HOST:PORT form it
 * produces. An empty string in a field stands for an option that was not given, which is why empty
 * values are refused.
 */
#include "recorder/options.h"

#include <QHostAddress>
#include <QRegularExpression>

#include "device/device_format.h"
#include "device/network_address.h"
#include "recorder/metrics.h"

namespace orvanel::recorder {

static_assert(device_format::kBaud == 4800, "the help says the speed the port is opened at");

// What this build does: the ports folder and the signals are POSIX systems', the endpoint is there
// where prometheus-cpp was.
QString usage() {
    // This only picks the wording: parseOptions takes --metrics and --name in either build, and
    // where the endpoint is missing Metrics::start answers with an error.
    const bool metrics = Metrics::available();
    QString text =
        QStringLiteral("Usage: orvanel-recorder --port %1|tcp://HOST:PORT [--log FILE] [--csv FILE]\n")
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
        "                        [--share [ADDR:]PORT [share options]]\n"
        "Records the status lines of an Orvanel frequency standard, without a desktop.\n"
        "\n");
#ifdef Q_OS_WIN
    text += QStringLiteral(
        "  --port PORT          the COM port, COM<n> (opened at 4800 baud, 8N1), or a port on the\n");
#else
    // The text stops in mid-sentence with no line break; the literal after the #endif goes on from
    // there with "network:".
    text += QStringLiteral(
        "  --port PORT          COM<n> (resolved through the ports folder, as the program does),\n"
        "                       the path of a serial device (opened at 4800 baud, 8N1), or a port\n"
        "                       on the ");
#endif
    text += QStringLiteral(
        "network: tcp://HOST:PORT (raw bytes), rfc2217://HOST:PORT\n"
        "                       (Telnet with the COM port option, set to 4800 8N1) or\n"
        "                       tls://HOST:PORT\n"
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
        "  --share ADDR:PORT    serve every byte read from the device to each client that connects,\n"
        "                       from the next whole line on; a bare PORT means 127.0.0.1:PORT. An\n"
        "                       address beyond this machine needs --share-cert and --share-key, or\n"
        "                       --share-trusted-network\n"
        "  --share-token-file F the token a client gives to send commands, read from F, which only\n"
        "                       its owner may read\n"
        "  --share-commands     write the commands of clients that gave the token to the device,\n"
        "                       one whole command at a time between the device's lines; without it\n"
        "                       every command is refused and counted\n"
        "  --share-cert FILE    the share's certificate (PEM, with its chain), for TLS\n"
        "  --share-key FILE     the certificate's private key (PEM)\n"
        "  --share-trusted-network  allow plain TCP on an address beyond this machine\n"
        "  --share-clients N    clients at most (default 128)\n"
        "  --share-backlog KIB  how far a client may fall behind before it is dropped (default 64)\n"
        "  --help               show this text\n"
        "  --version            show the version\n"
        "\n");
#ifdef Q_OS_WIN
    text += QStringLiteral(
        "A lost port is closed and opened again every few seconds. After each open the parameters\n"
        "are asked for once. The recorder runs until it is ended (Ctrl+C in its console, or the\n"
        "service manager that runs it); each line reaches the files as it comes, so ending it\n"
        "loses none.\n"
        "Exit status: 1 when a file or the share cannot be used at start, 2 on bad usage.\n");
#else
    text += QStringLiteral(
        "A lost port is closed and opened again every few seconds; COM<n> is resolved anew each\n"
        "time. After each open the parameters are asked for once. SIGTERM and SIGINT end the\n"
        "recorder with status 0; SIGHUP reopens both files (for log rotation); SIGUSR1 sends the\n"
        "device the clear-alarm command once.\n");
    text +=
        metrics
            ? QStringLiteral(
                  "Exit status: 0 when stopped by a signal, 1 when a file, the metrics address or the\n"
                  "share cannot be used at start, 2 on bad usage.\n")
            : QStringLiteral(
                  "Exit status: 0 when stopped by a signal, 1 when a file or the share cannot be used at\n"
                  "start, 2 on bad usage.\n");
#endif
    return text;
}

namespace {
// "ADDR:PORT" or "PORT" to the listening address of the endpoint, or an empty string. The address
// is numeric, so that the endpoint binds to exactly the one that was given.
QString metricsAddress(const QString& text) {
    QString host = QStringLiteral("127.0.0.1");
    QString portText = text;
    // The last colon is the one before the port, so an IPv6 host keeps its own: "[::1]:9876"
    // splits into "[::1]" and "9876". With ":9876" the host is empty and fails both patterns
    // below.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = text.left(colon);
        portText = text.mid(colon + 1);
    }
    // Five digits at most keep toInt from overflowing, and the pattern refuses the sign that toInt
    // would accept. 99999 passes the pattern and falls to the range check; port 0 is let through.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(portText).hasMatch() || portText.toInt() > 65535) return {};
    // The one name that is accepted; it is replaced here, so nothing is looked up.
    if (host == QLatin1String("localhost")) host = QStringLiteral("127.0.0.1");
    static const QRegularExpression ipv4(
        QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$"));
    // Looks only for brackets around hex digits, dots and at least one colon, not for a
    // well-formed address; MetricsServer::start has QHostAddress parse the host in full.
    static const QRegularExpression ipv6(QStringLiteral("^\\[[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*\\]$"));
    if (const QRegularExpressionMatch m = ipv4.match(host); m.hasMatch()) {
        // The pattern lets each part run to 999, so 256 and above are turned away here.
        for (int i = 1; i <= 4; ++i)
            if (m.captured(i).toInt() > 255) return {};
    } else if (!ipv6.match(host).hasMatch()) {
        return {};
    }
    return host + QLatin1Char(':') + QString::number(portText.toInt());
}

// What is wrong with the share's options together, or nothing.
QString shareProblem(const Options& o) {
    // --share-clients and --share-backlog do not count here: given without --share, they pass.
    const bool anyShareOption = !o.shareTokenFile.isEmpty() || o.shareCommands ||
                                !o.shareCertificate.isEmpty() || !o.shareKey.isEmpty() ||
                                o.shareTrustedNetwork;
    if (o.shareAddress.isEmpty())
        return anyShareOption ? QStringLiteral("the share's options need --share ADDR:PORT") : QString();
    // True when exactly one of the two is given. The TLS test further down can therefore look at
    // the certificate alone.
    if (o.shareCertificate.isEmpty() != o.shareKey.isEmpty())
        return QStringLiteral("--share-cert and --share-key go together");
    if (o.shareCommands && o.shareTokenFile.isEmpty())
        return QStringLiteral(
            "--share-commands needs --share-token-file: commands come only from clients that "
            "give the token");
    // metricsAddress made this text, so there is a colon before the port and an IPv6 host has both
    // brackets.
    QString host = o.shareAddress.left(o.shareAddress.lastIndexOf(QLatin1Char(':')));
    // QHostAddress wants the address without brackets: "[::1]" has 5 characters, and the 3 from
    // index 1 are "::1".
    if (host.startsWith(QLatin1Char('['))) host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    if (!address.isLoopback() && o.shareCertificate.isEmpty() && !o.shareTrustedNetwork)
        return QStringLiteral(
                   "--share on %1 reaches beyond this machine: give --share-cert and --share-key for "
                   "TLS, or --share-trusted-network where the network is trusted")
            .arg(host);
    return {};
}

// Shared by comPortNumber and the --port check, so that both agree on what a COM name is:
// capitals, 1 to 999, no leading zero.
const QRegularExpression& comPattern() {
    static const QRegularExpression pattern(QStringLiteral("^COM([1-9][0-9]{0,2})$"));
    return pattern;
}
}  // namespace

// The first digit is never 0, which leaves 0 free to mean that the port is not a COM name.
int comPortNumber(const QString& port) {
    const QRegularExpressionMatch match = comPattern().match(port);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Returns nothing, with error set, at the first mistake; on success error is left untouched. After
// --help or --version the result may lack a port, so a caller has to look at those two flags
// before using the rest.
std::optional<Options> parseOptions(const QStringList& args, QString& error) {
    Options o;
    QStringList given;  // a value given twice is a mistake, not the last one winning
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool hasValue = false;
        // Splits at the first equals sign, so a value may hold more of them: "--csv=a=b.csv" gives
        // the name "--csv" and the value "a=b.csv".
        if (const qsizetype eq = name.indexOf(QLatin1Char('='));
            name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasValue = true;
        }
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            // The loop goes on, so an unknown option after --help is still an error.
            o.help = true;
            continue;
        }
        if (name == QLatin1String("--version")) {
            o.version = true;
            continue;
        }
        if (name == QLatin1String("--share-commands") || name == QLatin1String("--share-trusted-network")) {
            // Refused rather than ignored: otherwise "--share-commands=no" would switch the
            // commands on.
            if (hasValue) {
                error = QStringLiteral("%1 takes no value").arg(name);
                return std::nullopt;
            }
            (name == QLatin1String("--share-commands") ? o.shareCommands : o.shareTrustedNetwork) = true;
            continue;
        }
        static const QStringList known{
            "--port",       "--log",           "--csv",           "--metrics",
            "--name",       "--retry-seconds", "--share",         "--share-token-file",
            "--share-cert", "--share-key",     "--share-clients", "--share-backlog"};
        // Comes before the value is fetched, so an unknown option is reported as itself and does
        // not swallow the argument after it.
        if (!known.contains(name)) {
            error = QStringLiteral("unknown option '%1'").arg(args[i]);
            return std::nullopt;
        }
        if (given.contains(name)) {
            error = QStringLiteral("%1 is given more than once").arg(name);
            return std::nullopt;
        }
        // The name is stored without its value, so "--log=a" and "--log b" count as the same
        // option.
        given << name;
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = QStringLiteral("%1 needs a value").arg(name);
                return std::nullopt;
            }
            // The next argument is taken as it stands, even one that starts with dashes; moving i
            // keeps the loop from reading it as an option.
            value = args[++i];
        }
        const auto bad = [&](const char* what) {
            error = QStringLiteral("%1 needs %2, not '%3'").arg(name, QLatin1String(what), value);
            return std::nullopt;
        };
        // Catches both "--log=" and an empty argument, since an empty field would later read as an
        // option not given.
        if (value.isEmpty()) return bad("a value");
        if (name == QLatin1String("--port")) {
            // Catches near misses such as "com3", "COM0" and "COM1000", which would otherwise be
            // stored as device paths. A relative path that starts with "com" is refused too.
            const QRegularExpression looseCom(QStringLiteral("^COM"),
                                              QRegularExpression::CaseInsensitiveOption);
            if (looseCom.match(value).hasMatch() && !comPattern().match(value).hasMatch())
                return bad("COM1 to COM999 or a device path");
            if (isNetworkAddressText(value)) {
                QString why;
                // Parsed only to report a mistake at start; the port is kept as the text that was
                // given.
                if (!parseNetworkAddress(value, &why)) {
                    error = QStringLiteral("--port: %1").arg(why);
                    return std::nullopt;
                }
            }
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
        } else if (name == QLatin1String("--share")) {
            // Same forms as --metrics, including the bare port on 127.0.0.1.
            o.shareAddress = metricsAddress(value);
            if (o.shareAddress.isEmpty()) return bad("ADDR:PORT with a numeric address, or PORT");
        } else if (name == QLatin1String("--share-token-file")) {
            o.shareTokenFile = value;
        } else if (name == QLatin1String("--share-cert")) {
            o.shareCertificate = value;
        } else if (name == QLatin1String("--share-key")) {
            o.shareKey = value;
        } else if (name == QLatin1String("--share-clients")) {
            bool ok = false;
            o.shareClients = value.toInt(&ok);
            if (!ok || o.shareClients < 1 || o.shareClients > 4096) return bad("a number from 1 to 4096");
        } else if (name == QLatin1String("--share-backlog")) {
            bool ok = false;
            // The upper bound of 65536 KiB is 64 MiB, or 67108864 bytes, which still fits an int.
            o.shareBacklogKiB = value.toInt(&ok);
            if (!ok || o.shareBacklogKiB < 1 || o.shareBacklogKiB > 65536) return bad("KiB from 1 to 65536");
        } else {
            // Only --retry-seconds is left at this point. A name added to the known list needs its
            // own branch above, or its value would be taken as the retry time.
            bool ok = false;
            o.retrySeconds = value.toInt(&ok);
            if (!ok || o.retrySeconds < 1 || o.retrySeconds > 3600) return bad("seconds from 1 to 3600");
        }
    }
    // Returns before the port is required, so that "--help" works alone.
    if (o.help || o.version) return o;
    if (o.port.isEmpty()) {
        error = QStringLiteral("--port is required");
        return std::nullopt;
    }
    if (o.name.isEmpty()) o.name = o.port;
    // Runs once everything is read, so --share may come after the options that depend on it.
    if (const QString why = shareProblem(o); !why.isEmpty()) {
        error = why;
        return std::nullopt;
    }
    return o;
}

}  // namespace orvanel::recorder
