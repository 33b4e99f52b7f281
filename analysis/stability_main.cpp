// orvanel-stability: the stability statistics of a log of the program or of a data file, as a
// table or as CSV. Exit status: 0 done, 1 the file cannot be read or holds bad data, 2 bad usage.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <QTextStream>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "analysis/stability.h"
#include "analysis/stability_input.h"
#include "platform/utf8_locale.h"

using namespace orvanel::analysis;

namespace {

constexpr int kBadInput = 1;
constexpr int kBadUsage = 2;

// Numbers in the C locale whatever the user's locale says.
std::string number(double v, int digits = 10) {
    char buffer[64];
    const auto [ptr, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, digits);
    return std::string(buffer, ptr);
}

int usageError(const QString& message) {
    std::fprintf(stderr, "orvanel-stability: %s\nTry 'orvanel-stability --help'.\n", qPrintable(message));
    return kBadUsage;
}

bool parsePositive(const QString& text, double& value) {
    bool ok = false;
    value = QLocale::c().toDouble(text, &ok);
    return ok && value > 0 && std::isfinite(value);
}

}  // namespace

int main(int argc, char* argv[]) {
    orvanel::useUtf8CharacterSet();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvanel-stability"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANEL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Frequency stability (Allan deviation and its relatives, with 68.3 % confidence bounds) of a\n"
        "log of Orvanel Tavelin or of a file with one number a line."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption input(
        QStringLiteral("input"),
        QStringLiteral("log, frequency or phase (default: log when the first line is a status "
                       "line, else frequency)."),
        QStringLiteral("kind"));
    const QCommandLineOption nominal(
        QStringLiteral("nominal"), QStringLiteral("Frequency data are absolute, in Hz, around this nominal."),
        QStringLiteral("Hz"));
    const QCommandLineOption tau0(
        QStringLiteral("tau0"), QStringLiteral("Sample interval in seconds (default 16 for a log, else 1)."),
        QStringLiteral("s"));
    const QCommandLineOption taus(
        QStringLiteral("taus"),
        QStringLiteral("octave, decade, all, or a comma-separated list of averaging factors "
                       "(default octave)."),
        QStringLiteral("spacing"));
    const QCommandLineOption stats(
        QStringLiteral("stats"),
        QStringLiteral("Comma-separated statistics: adev, oadev, mdev, tdev, hdev, ohdev, "
                       "totdev (default all)."),
        QStringLiteral("list"));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 QStringLiteral("Print CSV: one header line, one row per point."));
    parser.addOptions({input, nominal, tau0, taus, stats, csv});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The log or data file."));

    if (!parser.parse(QCoreApplication::arguments())) return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("orvanel-stability %s\n", ORVANEL_VERSION);
        return 0;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return usageError(files.isEmpty() ? QStringLiteral("no FILE given")
                                          : QStringLiteral("one FILE only"));

    InputOptions options;
    if (parser.isSet(input)) {
        const QString kind = parser.value(input);
        if (kind == QLatin1String("log"))
            options.kind = InputKind::Log;
        else if (kind == QLatin1String("frequency"))
            options.kind = InputKind::Frequency;
        else if (kind == QLatin1String("phase"))
            options.kind = InputKind::Phase;
        else
            return usageError(QStringLiteral("--input takes log, frequency or phase, not '%1'").arg(kind));
    }
    if (parser.isSet(nominal)) {
        double v;
        if (!parsePositive(parser.value(nominal), v))
            return usageError(QStringLiteral("--nominal takes a positive number of Hz"));
        if (options.kind && *options.kind != InputKind::Frequency)
            return usageError(QStringLiteral("--nominal applies to frequency data only"));
        options.kind = InputKind::Frequency;
        options.nominal = v;
    }
    if (parser.isSet(tau0)) {
        double v;
        if (!parsePositive(parser.value(tau0), v))
            return usageError(QStringLiteral("--tau0 takes a positive number of seconds"));
        options.tau0 = v;
    }

    TauSpacing spacing = TauSpacing::Octave;
    bool givenList = false;
    std::vector<std::int64_t> list;
    if (parser.isSet(taus)) {
        const QString t = parser.value(taus);
        if (t == QLatin1String("octave")) {
            spacing = TauSpacing::Octave;
        } else if (t == QLatin1String("decade")) {
            spacing = TauSpacing::Decade;
        } else if (t == QLatin1String("all")) {
            spacing = TauSpacing::All;
        } else {
            givenList = true;
            for (const QString& part : t.split(QLatin1Char(','))) {
                bool ok = false;
                const qlonglong m = part.trimmed().toLongLong(&ok);
                if (!ok || m < 1)
                    return usageError(QStringLiteral("--taus: '%1' is no averaging factor").arg(part));
                list.push_back(m);
            }
        }
    }
    std::vector<Statistic> chosen(std::begin(kAllStatistics), std::end(kAllStatistics));
    if (parser.isSet(stats)) {
        chosen.clear();
        for (const QString& part : parser.value(stats).split(QLatin1Char(','))) {
            const auto s = statisticFromName(part.trimmed());
            if (!s) return usageError(QStringLiteral("--stats: unknown statistic '%1'").arg(part));
            if (std::find(chosen.begin(), chosen.end(), *s) == chosen.end()) chosen.push_back(*s);
        }
    }

    FrequencyData data;
    try {
        data = readFrequencyData(files.front(), options);
    } catch (const InputError& e) {
        std::fprintf(stderr, "orvanel-stability: %s: %s\n", qPrintable(files.front()),
                     qPrintable(e.message()));
        return kBadInput;
    }

    const StabilityAnalysis analysis(data.y, data.tau0);
    std::vector<double>().swap(data.y);  // the analysis keeps its own prefix sums
    if (!givenList) {
        std::int64_t largest = 0;
        for (Statistic s : chosen) largest = std::max(largest, maxAveragingFactor(s, analysis.size()));
        list = averagingFactors(spacing, largest);
    }
    const std::vector<StabilityPoint> points = analysis.compute(chosen, list);

    std::string out;
    if (parser.isSet(csv)) {
        out = formatCsv(points).toStdString();
    } else {
        const char* kinds[] = {"log", "frequency", "phase"};
        char line[256];
        std::snprintf(line, sizeof line, "%s: %s, tau0 %s s, %lld values, %lld gaps",
                      qPrintable(files.front()), kinds[static_cast<int>(data.kind)],
                      number(data.tau0).c_str(), static_cast<long long>(analysis.size()),
                      static_cast<long long>(data.gaps));
        out += line;
        if (data.kind == InputKind::Log)
            out += " (" + std::to_string(data.lines) + " lines, " + std::to_string(data.holdover) +
                   " in holdover)";
        out += '\n';
        for (Statistic s : chosen) {
            out += '\n' + statisticTitle(s).toStdString() + '\n';
            std::snprintf(line, sizeof line, "%10s %14s %10s %5s %-15s %13s %13s %13s\n", "af", "tau s", "n",
                          "alpha", "noise", "sigma_min", "sigma", "sigma_max");
            out += line;
            for (const auto& p : points) {
                if (p.statistic != s) continue;
                std::snprintf(line, sizeof line, "%10lld %14s %10lld %5d %-15s %13s %13s %13s\n",
                              static_cast<long long>(p.af), number(p.tau, 7).c_str(),
                              static_cast<long long>(p.n), p.alpha, qPrintable(noiseName(p.alpha)),
                              number(p.sigmaMin, 6).c_str(), number(p.sigma, 6).c_str(),
                              number(p.sigmaMax, 6).c_str());
                out += line;
            }
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kBadInput;
}
