// orvanel-stability: the stability statistics of a log of the program or of a data file, as a
// table or as CSV. Exit status: 0 done, 1 the file cannot be read or holds bad data, 2 bad usage,
// 3 nothing could be computed at the factors asked for, 4 the output could not be written.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QTextStream>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

#include "analysis/stability.h"
#include "analysis/stability_input.h"
#include "platform/standard_output.h"
#include "platform/utf8_locale.h"

using namespace orvanel::analysis;

namespace {

constexpr int kBadInput = 1;
constexpr int kBadUsage = 2;
constexpr int kNothingComputed = 3;
constexpr int kCannotWrite = 4;

// Writes all of it to standard output and says so where that fails (a full disk, a closed pipe):
// the exit status is then kCannotWrite, never 0.
int writeOut(const std::string& text) {
    errno = 0;
    const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
    const bool flushed = std::fflush(stdout) == 0;
    if (written == text.size() && flushed && !std::ferror(stdout)) return 0;
    const int error = errno;
    std::fprintf(stderr, "orvanel-stability: cannot write the output: %s\n",
                 error ? std::strerror(error) : "write error");
    return kCannotWrite;
}

// The options that take a value, as the parser below has them.
const char* const kValueOptions[] = {"input", "nominal", "tau0",    "taus",
                                     "stats", "time",    "dynamic", "dynamic-step"};

// The positional arguments as the system gave them: Qt reads the arguments as UTF-8 text, so that
// a file name that is not UTF-8 comes back with replacement characters and names no file. The
// arguments are walked as the parser walks them.
std::vector<std::string> positionalBytes(int argc, char* argv[]) {
    std::vector<std::string> found;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && a == "--") {
            options = false;
            continue;
        }
        if (options && a.size() > 2 && a.compare(0, 2, "--") == 0) {
            const std::string name =
                a.substr(2, a.find('=') == std::string::npos ? std::string::npos : a.find('=') - 2);
            if (a.find('=') == std::string::npos &&
                std::any_of(std::begin(kValueOptions), std::end(kValueOptions),
                            [&](const char* o) { return name == o; }))
                ++i;
            continue;
        }
        if (options && a.size() > 1 && a[0] == '-') continue;
        found.push_back(a);
    }
    return found;
}

// Numbers in the C locale whatever the user's locale says.
std::string number(double v, int digits = 10) {
    // std::to_chars writes no terminator, so the string is built from the range that ends at ptr.
    // Trailing zeros are dropped, as with %g: 16.0 gives "16". At 10 digits the longest result has
    // 17 characters (-1.234567891e-308), which is why ec is not looked at; a caller asking for far
    // more digits would need a larger buffer.
    char buffer[64];
    const auto [ptr, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, digits);
    return std::string(buffer, ptr);
}

// Returns the exit status, so that main can report and leave in one statement. The message goes to
// standard error and keeps standard output free for results.
int usageError(const QString& message) {
    std::fprintf(stderr, "orvanel-stability: %s\nTry 'orvanel-stability --help'.\n", qPrintable(message));
    return kBadUsage;
}

// Reads a decimal point whatever the user's locale. A NaN fails the comparison with 0, an infinity
// fails isfinite. value is overwritten even on failure, so callers use it only after true.
bool parsePositive(const QString& text, double& value) {
    bool ok = false;
    value = QLocale::c().toDouble(text, &ok);
    return ok && value > 0 && std::isfinite(value);
}

// Text that is no whole number, or one too large for 64 bits, leaves ok false. Since 0 is refused,
// main can let 0 in dynamicWindow and dynamicMove mean "not given".
bool parseCount(const QString& text, std::int64_t& value) {
    bool ok = false;
    value = text.trimmed().toLongLong(&ok);
    return ok && value >= 1;
}

// The file's name as it is to be shown: its own bytes.
std::string g_shownFile;

int inputError(const QString& message) {
    std::fprintf(stderr, "orvanel-stability: %s: %s\n", g_shownFile.c_str(), qPrintable(message));
    return kBadInput;
}

// Serves the dynamic output only; the ordinary CSV comes from formatCsv. first may hold more than
// one cell: main passes the window's start and the statistic's name joined by a comma, which fill
// the first two columns of its header. A NaN bound becomes an empty cell, so the columns after it
// keep their places.
void appendCsvRow(std::string& out, const char* first, const StabilityPoint& p) {
    char line[256];
    const std::string lo = std::isnan(p.sigmaMin) ? std::string() : number(p.sigmaMin);
    const std::string hi = std::isnan(p.sigmaMax) ? std::string() : number(p.sigmaMax);
    std::snprintf(line, sizeof line, "%s,%lld,%s,%lld,%d,%s,%s,%s\n", first, static_cast<long long>(p.af),
                  number(p.tau).c_str(), static_cast<long long>(p.n), p.alpha, lo.c_str(),
                  number(p.sigma).c_str(), hi.c_str());
    out += line;
}

}  // namespace

int main(int argc, char* argv[]) {
    orvanel::useUtf8CharacterSet();
    orvanel::printLinesAsTheyAre();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvanel-stability"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANEL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Frequency stability (Allan deviation and its relatives, with 68.3 % confidence bounds) of a\n"
        "log of Orvanel Tavelin or of a file with one number a line, or a time stamp (Unix seconds or\n"
        "MJD) and a value a line.\n"
        "Gaps: windows without a line, holdover lines and \"nan\" values are gaps. An average counts\n"
        "only when at least half of its values are present, so that an average of a few values next\n"
        "to a long gap does not count as much as a whole one; the dead time (share of values\n"
        "missing) is in the first line. A timestamp that goes back or jumps more than a day of\n"
        "windows starts a new run (a break).\n"
        "A gap of up to two values (a settling window, a lost line) is short: MTOT, TTOT, HTOT, Theo1,\n"
        "MTIE, TIE rms and TOTDEV's reflected ends see it filled with the mean of its two neighbours\n"
        "(phase data: the phase interpolated). A longer gap, holdover or a break is long and never\n"
        "bridged: those statistics take their terms between long gaps. Where the noise at tau0 is\n"
        "phase noise, rows whose terms reach past the record's unbroken runs are marked \"dead time\".\n"
        "Exit status: 0 done, 1 bad input, 2 bad usage, 3 nothing computed at the factors asked for,\n"
        "4 the output could not be written."));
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
                       "totdev (the default: these seven), mtotdev, ttotdev, htotdev, theo1 (bias removed), mtie, "
                       "tierms, or all."),
        QStringLiteral("list"));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 QStringLiteral("Print CSV: one header line, one row per point."));
    const QCommandLineOption time(
        QStringLiteral("time"),
        QStringLiteral("Time stamps of two-column data: seconds or mjd (default: mjd when the first "
                       "lies between 10000 and 100000, else seconds)."),
        QStringLiteral("unit"));
    const QCommandLineOption drift(
        QStringLiteral("remove-drift"),
        QStringLiteral("Take a linear frequency drift (least squares) out before the analysis and "
                       "report it per day."));
    const QCommandLineOption removeOffset(
        QStringLiteral("remove-offset"),
        QStringLiteral("MTIE and TIE rms of the phase with its mean frequency taken out (they are of the "
                       "phase as given otherwise)."));
    const QCommandLineOption dynamic(
        QStringLiteral("dynamic"),
        QStringLiteral("Dynamic stability: the first statistic of --stats (default oadev) over a "
                       "window of this many values sliding along the data, as CSV."),
        QStringLiteral("values"));
    const QCommandLineOption dynamicStep(
        QStringLiteral("dynamic-step"),
        QStringLiteral("Values the dynamic window moves at a time (default a quarter of it)."),
        QStringLiteral("values"));
    parser.addOptions(
        {input, nominal, tau0, taus, stats, csv, time, drift, removeOffset, dynamic, dynamicStep});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The log or data file."));

    if (!parser.parse(QCoreApplication::arguments())) return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) return writeOut(parser.helpText().toStdString());
    if (parser.isSet(QStringLiteral("version")))
        return writeOut(std::string("orvanel-stability ") + ORVANEL_VERSION + "\n");
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return usageError(files.isEmpty() ? QStringLiteral("no FILE given")
                                          : QStringLiteral("one FILE only"));
    const std::vector<std::string> given = positionalBytes(argc, argv);
    const std::string fileBytes = given.size() == 1 ? given.front() : files.front().toStdString();
    g_shownFile = fileBytes;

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
    if (parser.isSet(time)) {
        const QString unit = parser.value(time);
        if (unit == QLatin1String("seconds"))
            options.time = TimeStamps::Seconds;
        else if (unit == QLatin1String("mjd"))
            options.time = TimeStamps::Mjd;
        else
            return usageError(QStringLiteral("--time takes seconds or mjd, not '%1'").arg(unit));
    }
    std::int64_t dynamicWindow = 0, dynamicMove = 0;
    if (parser.isSet(dynamic) && !parseCount(parser.value(dynamic), dynamicWindow))
        return usageError(QStringLiteral("--dynamic takes a number of values"));
    if (parser.isSet(dynamicStep) &&
        (!parser.isSet(dynamic) || !parseCount(parser.value(dynamicStep), dynamicMove)))
        return usageError(QStringLiteral("--dynamic-step takes a number of values, with --dynamic"));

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
    std::vector<Statistic> chosen(std::begin(kDefaultStatistics), std::end(kDefaultStatistics));
    if (parser.isSet(stats)) {
        chosen.clear();
        for (const QString& part : parser.value(stats).split(QLatin1Char(','))) {
            if (part.trimmed() == QLatin1String("all")) {
                for (Statistic s : kEveryStatistic)
                    if (std::find(chosen.begin(), chosen.end(), s) == chosen.end()) chosen.push_back(s);
                continue;
            }
            const auto s = statisticFromName(part.trimmed());
            if (!s) return usageError(QStringLiteral("--stats: unknown statistic '%1'").arg(part));
            if (std::find(chosen.begin(), chosen.end(), *s) == chosen.end()) chosen.push_back(*s);
        }
    }

    FrequencyData data;
    try {
        // Opened by its own bytes, and read once: a pipe (a FIFO, a process's output) serves too.
        QFile file;
#ifdef Q_OS_WIN
        file.setFileName(files.front());
        if (!file.open(QIODevice::ReadOnly))
            return inputError(QStringLiteral("cannot open: %1").arg(file.errorString()));
#else
        const int fd = ::open(fileBytes.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return inputError(
                QStringLiteral("cannot open: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return inputError(QStringLiteral("cannot open: %1").arg(file.errorString()));
        }
#endif
        data = readFrequencyData(file, options);
    } catch (const InputError& e) {
        return inputError(e.message());
    } catch (const std::bad_alloc&) {
        return inputError(QStringLiteral("not enough memory to read the file"));
    }
    const char* const name = g_shownFile.c_str();
    std::string out;
    char line[256];
    if (parser.isSet(drift)) {
        const Drift d = removeDrift(data.y, data.tau0);
        std::snprintf(line, sizeof line, "drift removed: %s per day (linear fit of %lld values)\n",
                      number(d.perDay(), 6).c_str(), static_cast<long long>(d.values));
        if (parser.isSet(csv) || dynamicWindow)
            std::fputs(line, stderr);  // CSV stays CSV
        else
            out += line;
    }

    try {
        if (dynamicWindow) {
            const Statistic statistic = parser.isSet(stats) ? chosen.front() : Statistic::Oadev;
            if (dynamicWindow > static_cast<std::int64_t>(data.y.size()) || dynamicWindow < 2) {
                std::fprintf(stderr,
                             "orvanel-stability: %s: nothing computed: the dynamic window of %lld values is "
                             "longer than the data (%lld values)\n",
                             name, static_cast<long long>(dynamicWindow),
                             static_cast<long long>(data.y.size()));
                return kNothingComputed;
            }
            if (!givenList) list = averagingFactors(spacing, maxAveragingFactor(statistic, dynamicWindow));
            const auto rows = dynamicDeviation(data.y, data.tau0, dynamicWindow,
                                               dynamicMove ? dynamicMove : std::max<std::int64_t>(1, dynamicWindow / 4),
                                               statistic, list);
            out = "window_start_s,statistic,af,tau,n,alpha,sigma_min,sigma,sigma_max\n";
            for (const auto& r : rows) {
                const std::string first = number(r.startSeconds) + ',' + statisticName(statistic).toStdString();
                appendCsvRow(out, first.c_str(), r.point);
            }
            if (rows.empty()) {
                std::fprintf(stderr,
                             "orvanel-stability: %s: nothing computed: no window has a result at the "
                             "factors asked for\n",
                             name);
                return kNothingComputed;
            }
            return writeOut(out);
        }

        const std::string header = g_shownFile + ": " + describeData(data).toStdString() + '\n';
        const auto values = static_cast<std::int64_t>(data.y.size());
        // The analysis keeps its own prefix sums: the values go as soon as they are made.
        StabilityAnalysis analysis(std::move(data.y), data.tau0, data.form(), data.marks);
        analysis.setTimeErrorOffsetRemoved(parser.isSet(removeOffset));
        const std::string gaps = "gaps: " + describeGaps(analysis, data).toStdString() + '\n';
        // Theo1 takes the even ones from 10.
        if (!givenList) list = averagingFactors(spacing, chosen, analysis.size());
        const std::vector<StabilityPoint> points = analysis.compute(chosen, list);
        if (points.empty()) {
            std::string why;
            for (Statistic s : chosen)
                why += (why.empty() ? "" : "; ") + statisticTitle(s).toStdString() + ": " +
                       analysis.whyNoRows(s, list).toStdString();
            std::fprintf(
                stderr,
                "orvanel-stability: %s: nothing computed at the factors asked for (%lld values): %s\n", name,
                static_cast<long long>(values), why.c_str());
            return kNothingComputed;
        }
        if (givenList) {
            // Factors that gave no row at all are named with the reason, so that a missing row is
            // not taken for a missing line of output.
            std::map<std::string, std::string> skipped;  // reason, factors
            for (std::int64_t m : list) {
                if (std::any_of(points.begin(), points.end(),
                                [m](const StabilityPoint& p) { return p.af == m; }))
                    continue;
                std::set<std::string> reasons;
                for (Statistic s : chosen) reasons.insert(analysis.whyNoRows(s, {m}).toStdString());
                std::string reason;
                for (const std::string& r : reasons) reason += (reason.empty() ? "" : "; ") + r;
                std::string& factors = skipped[reason];
                factors += (factors.empty() ? "" : ", ") + std::to_string(m);
            }
            for (const auto& [reason, factors] : skipped)
                std::fprintf(stderr, "orvanel-stability: %s: no result at factor %s: %s\n", name,
                             factors.c_str(), reason.c_str());
        }

        if (parser.isSet(csv)) {
            out = formatCsv(points).toStdString();
        } else {
            out = header + gaps + out;
            bool marks = false;
            for (Statistic s : chosen) {
                out += '\n' + statisticTitle(s).toStdString() + '\n';
                std::snprintf(line, sizeof line, "%10s %14s %10s %5s %-15s %13s %13s %13s %9s %6s\n", "af",
                              "tau s", "n", "alpha", "noise", "sigma_min",
                              isTimeStatistic(s) ? "sigma s" : "sigma", "sigma_max", "edf", "filled");
                out += line;
                bool any = false;
                for (const auto& p : points) {
                    if (p.statistic != s) continue;
                    any = true;
                    const bool bounds = !std::isnan(p.sigmaMin);
                    char filled[16];
                    std::snprintf(filled, sizeof filled, "%.0f %%", 100 * p.filledShare);
                    std::snprintf(
                        line, sizeof line, "%10lld %14s %10lld %5d %-15s %13s %13s %13s %9s %6s%s\n",
                        static_cast<long long>(p.af), number(p.tau, 7).c_str(), static_cast<long long>(p.n),
                        p.alpha, qPrintable(noiseName(p.alpha)), bounds ? number(p.sigmaMin, 6).c_str() : "-",
                        number(p.sigma, 6).c_str(), bounds ? number(p.sigmaMax, 6).c_str() : "-",
                        p.edf > 0 ? number(p.edf, 4).c_str() : "-", filled,
                        p.deadTimeLimited ? "  dead time" : "");
                    out += line;
                    marks = marks || p.deadTimeLimited;
                }
                // An empty table says why, so that it is not taken for a failed run.
                if (!any) out += "  none: " + analysis.whyNoRows(s, list).toStdString() + '\n';
            }
            if (marks)
                out +=
                    "\ndead time: the noise at tau0 is phase noise, and most terms of the row reach past the "
                    "record's unbroken runs; the gaps make it too high\n";
        }
    } catch (const std::bad_alloc&) {
        return inputError(QStringLiteral("not enough memory for the analysis"));
    }
    return writeOut(out);
}
