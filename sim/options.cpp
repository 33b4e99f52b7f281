#include "sim/options.h"

#include <cmath>

namespace orvanel::sim {

QString usage() {
    return QStringLiteral(
        "Usage: orvanel-sim [options]\n"
        "Plays the Orvanel frequency standard on a pseudo-terminal and prints the path of its\n"
        "serial device on the first line of standard output.\n"
        "\n"
        "  --link PATH                 make PATH a symbolic link to the device (parent folders are\n"
        "                              created, an existing link is replaced); removed on exit\n"
        "  --window-ms N               real milliseconds per 16-second window (default 16000)\n"
        "  --seed N                    seed of the oscillator's noise (default 1)\n"
        "  --offset COUNTS             oscillator offset at DAC midscale, counts per window\n"
        "                              (default 150; one count is 6.25e-9)\n"
        "  --drift COUNTS              frequency drift, counts per window per hour (default 2)\n"
        "  --noise COUNTS              measurement noise, counts rms (default 0.5)\n"
        "  --lose-reference-at S       lose the reference at S emulated seconds\n"
        "  --restore-reference-at S    get it back at S emulated seconds\n"
        "                              (SIGUSR1 toggles the reference at any time)\n"
        "  --record FILE               write every byte received to FILE as it arrives\n"
        "  --record-sent FILE          write every byte sent to the port to FILE (what an open\n"
        "                              port got; lines sent while nobody listens are not in it)\n"
        "  --script FILE               play the raw bytes of FILE instead of the device model\n"
        "  --hangup-after SECONDS      unplug the device after SECONDS (real time) and exit\n"
        "  --replug-after SECONDS      with --hangup-after (or a script's hangup): plug a new\n"
        "                              device in after SECONDS instead of exiting\n"
        "  --help                      show this text\n"
        "\n"
        "Stops cleanly on SIGINT or SIGTERM.\n");
}

namespace {
bool toNumber(const QString& text, double& value) {
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}
}  // namespace

std::optional<Options> parseOptions(const QStringList& args, QString& error) {
    Options o;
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
        static const QStringList known{"--link",
                                       "--window-ms",
                                       "--seed",
                                       "--offset",
                                       "--drift",
                                       "--noise",
                                       "--lose-reference-at",
                                       "--restore-reference-at",
                                       "--record",
                                       "--record-sent",
                                       "--script",
                                       "--hangup-after",
                                       "--replug-after"};
        if (!known.contains(name)) {
            error = QStringLiteral("unknown option '%1'").arg(args[i]);
            return std::nullopt;
        }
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
        double number = 0;
        if (name == QLatin1String("--link")) {
            if (value.isEmpty()) return bad("a path");
            o.link = value;
        } else if (name == QLatin1String("--record")) {
            if (value.isEmpty()) return bad("a file");
            o.record = value;
        } else if (name == QLatin1String("--record-sent")) {
            if (value.isEmpty()) return bad("a file");
            o.recordSent = value;
        } else if (name == QLatin1String("--script")) {
            if (value.isEmpty()) return bad("a file");
            o.script = value;
        } else if (name == QLatin1String("--window-ms")) {
            bool ok = false;
            o.windowMs = value.toInt(&ok);
            if (!ok || o.windowMs < 1) return bad("a whole number of milliseconds above 0");
        } else if (name == QLatin1String("--seed")) {
            bool ok = false;
            o.oscillator.seed = value.toULongLong(&ok);
            if (!ok) return bad("a whole number");
        } else if (name == QLatin1String("--offset")) {
            if (!toNumber(value, number) || std::abs(number) > 30000)
                return bad("counts between -30000 and 30000");
            o.oscillator.offset = number;
        } else if (name == QLatin1String("--drift")) {
            if (!toNumber(value, number) || std::abs(number) > 10000) return bad("counts per hour");
            o.oscillator.drift = number;
        } else if (name == QLatin1String("--noise")) {
            if (!toNumber(value, number) || number < 0 || number > 1000) return bad("counts rms, 0 or more");
            o.oscillator.noise = number;
        } else {
            if (!toNumber(value, number) || number < 0 || number > 1e9) return bad("seconds, 0 or more");
            if (name == QLatin1String("--lose-reference-at"))
                o.loseReferenceAt = number;
            else if (name == QLatin1String("--restore-reference-at"))
                o.restoreReferenceAt = number;
            else if (name == QLatin1String("--hangup-after"))
                o.hangupAfter = number;
            else
                o.replugAfter = number;
        }
    }
    return o;
}

}  // namespace orvanel::sim
