/*
 * Turns the emulator's arguments into an Options value or a one-line error, and supplies the help
 * and version texts. The option objects below are shared: define() registers them with a parser,
 * both for usage() and for parseOptions(), and parseOptions() then looks up its results through
 * the same objects. Parsing first refuses unknown options and stray arguments, then checks the
 * values one by one and stops at the first bad one. Options that are not given keep the defaults
 * of Options and OscillatorConfig.
 */
#include "sim/options.h"

#include <QCommandLineParser>
#include <cmath>

namespace orvanel::sim {

namespace {

const QCommandLineOption kHelp({QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("Show this text."));
const QCommandLineOption kVersion({QStringLiteral("v"), QStringLiteral("version")},
                                  QStringLiteral("Show the emulator's version."));
const QCommandLineOption kLink(
    QStringLiteral("link"),
    QStringLiteral("Make PATH a symbolic link to the device (parent folders are created, "
                   "an existing link is replaced); removed on exit."),
    QStringLiteral("PATH"));
// The value sets the emulator's pace: 1600 plays a 16-second window in 1.6 s, ten times as fast as
// the device. The defaults quoted in these help texts are plain words, so they have to be changed
// together with those in Options and OscillatorConfig.
const QCommandLineOption kWindowMs(QStringLiteral("window-ms"),
                                   QStringLiteral("Real milliseconds per 16-second window (default 16000)."),
                                   QStringLiteral("N"));
const QCommandLineOption kSeed(QStringLiteral("seed"),
                               QStringLiteral("Seed of the oscillator's noise (default 1)."),
                               QStringLiteral("N"));
// A window of a 10 MHz oscillator holds 160,000,000 cycles, so one count is 1 / 160,000,000 =
// 6.25e-9 of the frequency.
const QCommandLineOption kOffset(
    QStringLiteral("offset"),
    QStringLiteral("Oscillator offset at DAC midscale, counts per window (default 150; "
                   "one count is 6.25e-9)."),
    QStringLiteral("COUNTS"));
const QCommandLineOption kDrift(QStringLiteral("drift"),
                                QStringLiteral("Frequency drift, counts per window per hour (default 2)."),
                                QStringLiteral("COUNTS"));
const QCommandLineOption kNoise(QStringLiteral("noise"),
                                QStringLiteral("Measurement noise, counts rms (default 0.5)."),
                                QStringLiteral("COUNTS"));
const QCommandLineOption kGatedCounter(
    QStringLiteral("gated-counter"),
    QStringLiteral("Count as a gated counter does, the cycles between gate edges, so that the +-1 count "
                   "is phase noise (white PM); by default each window's count is rounded on its own "
                   "(white FM)."));
const QCommandLineOption kLoseReferenceAt(QStringLiteral("lose-reference-at"),
                                          QStringLiteral("Lose the reference at S emulated seconds."),
                                          QStringLiteral("S"));
const QCommandLineOption kRestoreReferenceAt(
    QStringLiteral("restore-reference-at"),
    QStringLiteral("Get the reference back at S emulated seconds (SIGUSR1 toggles it at any time)."),
    QStringLiteral("S"));
const QCommandLineOption kRecord(QStringLiteral("record"),
                                 QStringLiteral("Write every byte received to FILE as it arrives."),
                                 QStringLiteral("FILE"));
const QCommandLineOption kRecordSent(
    QStringLiteral("record-sent"),
    QStringLiteral("Write every byte sent to the port to FILE (what an open port got; lines sent "
                   "while nobody listens are not in it)."),
    QStringLiteral("FILE"));
const QCommandLineOption kScript(QStringLiteral("script"),
                                 QStringLiteral("Play the raw bytes of FILE instead of the device model."),
                                 QStringLiteral("FILE"));
const QCommandLineOption kHangupAfter(QStringLiteral("hangup-after"),
                                      QStringLiteral("Unplug the device after SECONDS (real time) and exit."),
                                      QStringLiteral("SECONDS"));
const QCommandLineOption kReplugAfter(
    QStringLiteral("replug-after"),
    QStringLiteral("With --hangup-after (or a script's hangup): plug a new device "
                   "in after SECONDS instead of exiting."),
    QStringLiteral("SECONDS"));

void define(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Plays the Orvanel frequency standard on a pseudo-terminal and prints the path of its\n"
        "serial device on the first line of standard output. Stops cleanly on SIGINT or SIGTERM."));
    // A new option has to be listed here as well: the parser rejects it on the command line
    // otherwise, and isSet() does not find it.
    parser.addOptions({kHelp, kVersion, kLink, kWindowMs, kSeed, kOffset, kDrift, kNoise, kGatedCounter,
                       kLoseReferenceAt, kRestoreReferenceAt, kRecord, kRecordSent, kScript, kHangupAfter,
                       kReplugAfter});
}

bool toNumber(const QString& text, double& value) {
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}

// Qt's parser words its errors as sentences; the emulator's messages are lower-case phrases.
QString asPhrase(QString text) {
    // Turns "Missing value after '--link'." into "missing value after '--link'"; the empty check
    // guards the access to the first character.
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    if (!text.isEmpty()) text[0] = text[0].toLower();
    return text;
}

}  // namespace

QString usage() {
    QCommandLineParser parser;
    define(parser);
    return parser.helpText();
}

QString versionText() {
    // ORVANEL_VERSION has to be a macro for a string literal, as QStringLiteral builds its text at
    // compile time.
    return QStringLiteral("orvanel-sim %1\n").arg(QStringLiteral(ORVANEL_VERSION));
}

std::optional<Options> parseOptions(const QStringList& args, QString& error) {
    QCommandLineParser parser;
    define(parser);
    // The parser takes the first entry for the program's name, so one is put in front; without it
    // the first real argument would be skipped. parse() reports a failure to the caller, where
    // process() would end the program.
    if (!parser.parse(QStringList{QStringLiteral("orvanel-sim")} + args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString& name = unknown.first();
            // The parser gives names without their dashes. One letter gets "-" and a longer name
            // "--"; since letters after a single dash are read as separate options, "-foo" is
            // reported as '-f'.
            error = QStringLiteral("unknown option '%1%2'")
                        .arg(name.size() > 1 ? QStringLiteral("--") : QStringLiteral("-"), name);
        } else {
            error = asPhrase(parser.errorText());
        }
        return std::nullopt;
    }
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
        error = QStringLiteral("unexpected argument '%1'").arg(extra.first());
        return std::nullopt;
    }

    Options o;
    // Help and version are only noted here and the checks below still run, so --help together with
    // a bad value gives the error.
    o.help = parser.isSet(kHelp);
    o.version = parser.isSet(kVersion);
    QString name;
    QString value;
    // Words the error from name and value, which the latest successful given() has filled in, so
    // it is only meaningful after that call.
    const auto bad = [&](const char* what) {
        error = QStringLiteral("--%1 needs %2, not '%3'").arg(name, QLatin1String(what), value);
        return std::nullopt;
    };
    // The checks run in the order of the options' definitions; a repeated option's last value counts.
    const auto given = [&](const QCommandLineOption& option) {
        if (!parser.isSet(option)) return false;
        name = option.names().constLast();
        value = parser.value(option);
        return true;
    };
    double number = 0;
    if (given(kLink)) {
        if (value.isEmpty()) return bad("a path");
        o.link = value;
    }
    if (given(kWindowMs)) {
        bool ok = false;
        // A failed check may leave a bad number in o, which does no harm because o is dropped when
        // nothing is returned.
        o.windowMs = value.toInt(&ok);
        if (!ok || o.windowMs < 1) return bad("a whole number of milliseconds above 0");
    }
    if (given(kSeed)) {
        bool ok = false;
        o.oscillator.seed = value.toULongLong(&ok);
        if (!ok) return bad("a whole number");
    }
    if (given(kOffset)) {
        // The device model reads a count's offset as a signed 16-bit number, at most 32767. An
        // offset of 40000 would come out as 40000 - 65536 = -25536; the limit of 30000 leaves some
        // room for DAC, drift and noise.
        if (!toNumber(value, number) || std::abs(number) > 30000)
            return bad("counts between -30000 and 30000");
        o.oscillator.offset = number;
    }
    if (given(kDrift)) {
        // Only the size is limited, so a negative drift, a falling frequency, is accepted.
        if (!toNumber(value, number) || std::abs(number) > 10000) return bad("counts per hour");
        o.oscillator.drift = number;
    }
    if (given(kNoise)) {
        if (!toNumber(value, number) || number < 0 || number > 1000) return bad("counts rms, 0 or more");
        o.oscillator.noise = number;
    }
    o.oscillator.gatedCounter = parser.isSet(kGatedCounter);
    // These four share one check, each option paired with the field it fills. The fields stay
    // empty when the option is absent, which keeps "not asked for" apart from 0 seconds. The
    // hangup and replug times are checked here, ahead of the file options, so a bad one is
    // reported before an empty --record. --replug-after is accepted without --hangup-after because
    // a script can hang up too.
    for (const auto& [option, field] :
         {std::pair{&kLoseReferenceAt, &o.loseReferenceAt},
          std::pair{&kRestoreReferenceAt, &o.restoreReferenceAt}, std::pair{&kHangupAfter, &o.hangupAfter},
          std::pair{&kReplugAfter, &o.replugAfter}}) {
        if (!given(*option)) continue;
        if (!toNumber(value, number) || number < 0 || number > 1e9) return bad("seconds, 0 or more");
        *field = number;
    }
    if (given(kRecord)) {
        // "--record=" gives an empty value, which in Options could not be told from the option
        // being absent.
        if (value.isEmpty()) return bad("a file");
        o.record = value;
    }
    if (given(kRecordSent)) {
        if (value.isEmpty()) return bad("a file");
        o.recordSent = value;
    }
    if (given(kScript)) {
        if (value.isEmpty()) return bad("a file");
        o.script = value;
    }
    return o;
}

}  // namespace orvanel::sim
