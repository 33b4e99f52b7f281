// orvanel-stability: the stability statistics of a log of the program or of a data file, as a
// table or as CSV. Exit status: 0 done, 1 the file cannot be read or holds bad data, 2 bad usage,
// 3 nothing could be computed at the factors asked for.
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
#include "platform/standard_output.h"
#include "platform/utf8_locale.h"

using namespace orvanel::analysis;

namespace {

// main also returns this when memory runs out or when standard output cannot be flushed.
constexpr int kBadInput = 1;
constexpr int kBadUsage = 2;
constexpr int kNothingComputed = 3;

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

int inputError(const QString& file, const QString& message) {
    std::fprintf(stderr, "orvanel-stability: %s: %s\n", qPrintable(file), qPrintable(message));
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

// The options are checked before the file is read, so bad usage is reported without waiting for a
// long log. Results are gathered in out and written at the end of the dynamic or the ordinary
// path, so a run that computes nothing or runs out of memory leaves no half table on standard
// output.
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
        "windows starts a new run (a break). Exit status: 0 done, 1 bad input, 2 bad usage,\n"
        "3 nothing computed at the factors asked for."));
    parser.addHelpOption();
    parser.addVersionOption();
    // The last string names the value an option takes; --csv and --remove-drift have none and are
    // plain switches.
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
    const QCommandLineOption dynamic(
        QStringLiteral("dynamic"),
        QStringLiteral("Dynamic stability: the first statistic of --stats (default oadev) over a "
                       "window of this many values sliding along the data, as CSV."),
        QStringLiteral("values"));
    const QCommandLineOption dynamicStep(
        QStringLiteral("dynamic-step"),
        QStringLiteral("Values the dynamic window moves at a time (default a quarter of it)."),
        QStringLiteral("values"));
    parser.addOptions({input, nominal, tau0, taus, stats, csv, time, drift, dynamic, dynamicStep});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The log or data file."));

    // parse() rather than process(): on an unknown option process() would end the program itself
    // with status 1, which here means bad input. parse() does not act on --help and --version
    // either, so both are handled by hand below.
    if (!parser.parse(QCoreApplication::arguments())) return usageError(parser.errorText());
    // Tested before the files are counted, so that --help needs no FILE.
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
        // Relies on --input having been handled above: "--input phase --nominal 1e7" is refused.
        // Without --input the nominal itself settles the kind, and the guess from the first line
        // no longer applies. With a nominal of 1e7, a reading of 10000000.001 Hz stands for y =
        // 1e-10.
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
    // A step without --dynamic is refused, not ignored. When no step is given dynamicMove stays 0,
    // and the default is worked out from the window further down.
    if (parser.isSet(dynamicStep) &&
        (!parser.isSet(dynamic) || !parseCount(parser.value(dynamicStep), dynamicMove)))
        return usageError(QStringLiteral("--dynamic-step takes a number of values, with --dynamic"));

    TauSpacing spacing = TauSpacing::Octave;
    // Set when the user typed the factors. Otherwise list stays empty here, because the generated
    // factors depend on the statistics and on the number of values, which are known only after the
    // file is read.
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
            // Whatever is not one of the three words is read as a list, so a misspelt "octav" is
            // reported as a bad factor. An empty part, as in "1,,4", fails as well. The factors
            // keep the order and the repeats they were typed with.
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
        // The names given replace the defaults. Their order is kept, since it orders the tables
        // and its first entry is the statistic of --dynamic.
        chosen.clear();
        for (const QString& part : parser.value(stats).split(QLatin1Char(','))) {
            if (part.trimmed() == QLatin1String("all")) {
                // "all" may stand among names: "mdev,all" puts mdev first and the others after it
                // in the order of kEveryStatistic. Skipping those already chosen keeps a statistic
                // from getting two tables.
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
        data = readFrequencyData(files.front(), options);
    } catch (const InputError& e) {
        return inputError(files.front(), e.message());
    } catch (const std::bad_alloc&) {
        return inputError(files.front(), QStringLiteral("not enough memory to read the file"));
    }
    std::string out;
    char line[256];
    if (parser.isSet(drift)) {
        // Done before the paths part, so the dynamic windows and the ordinary analysis share one
        // fit over the whole record, not one fit per window.
        const Drift d = removeDrift(data.y, data.tau0);
        std::snprintf(line, sizeof line, "drift removed: %s per day (linear fit of %lld values)\n",
                      number(d.perDay(), 6).c_str(), static_cast<long long>(d.values));
        // The dynamic output is CSV even without --csv, so the line must stay out of it too.
        if (parser.isSet(csv) || dynamicWindow)
            std::fputs(line, stderr);  // CSV stays CSV
        else
            out += line;
    }

    try {
        if (dynamicWindow) {
            // Without --stats, chosen holds the default set, whose first entry is nobody's choice;
            // the help promises oadev for that case.
            const Statistic statistic = parser.isSet(stats) ? chosen.front() : Statistic::Oadev;
            // size() is unsigned, hence the cast for a signed comparison. A window exactly as long
            // as the data is accepted.
            if (dynamicWindow > static_cast<std::int64_t>(data.y.size()) || dynamicWindow < 2) {
                std::fprintf(stderr, "orvanel-stability: %s: nothing computed: the dynamic window of %lld values is "
                             "longer than the data (%lld values)\n",
                             qPrintable(files.front()), static_cast<long long>(dynamicWindow),
                             static_cast<long long>(data.y.size()));
                return kNothingComputed;
            }
            // The limit comes from the window, not from the record, since each result sees only
            // one window's values: for oadev and a window of 100 values the largest factor is 50.
            // Factors the user typed are passed on as they are.
            if (!givenList) list = averagingFactors(spacing, maxAveragingFactor(statistic, dynamicWindow));
            // A quarter of the window by default: 1000 values move by 250. For a window of 3 the
            // division gives 0, and max raises it to 1 so that the window still advances.
            const auto rows = dynamicDeviation(data.y, data.tau0, dynamicWindow,
                                               dynamicMove ? dynamicMove : std::max<std::int64_t>(1, dynamicWindow / 4),
                                               statistic, list);
            out = "window_start_s,statistic,af,tau,n,alpha,sigma_min,sigma,sigma_max\n";
            for (const auto& r : rows) {
                const std::string first = number(r.startSeconds) + ',' + statisticName(statistic).toStdString();
                appendCsvRow(out, first.c_str(), r.point);
            }
            // Checked before anything is written, so that a header without rows is not printed as
            // if it were a result.
            if (rows.empty()) {
                std::fprintf(stderr, "orvanel-stability: %s: nothing computed: no window has a result at the "
                             "factors asked for\n", qPrintable(files.front()));
                return kNothingComputed;
            }
            std::fwrite(out.data(), 1, out.size(), stdout);
            // The status is decided only after the flush, because text still in the buffer may
            // fail to go out; a failed flush gives 1.
            return std::fflush(stdout) == 0 ? 0 : kBadInput;
        }

        // Has to be built while data.y is still filled: the dead time is a share of y.size(), and
        // an empty y would make it 0.
        const std::string header = qPrintable(files.front()) + std::string(": ") + describeData(data).toStdString() + '\n';
        const StabilityAnalysis analysis(data.y, data.tau0, data.form());
        // Kept for the messages below, as data.y is emptied on the next line.
        const auto values = static_cast<std::int64_t>(data.y.size());
        // Swapping with an empty vector gives the memory back, which clear() would not do. From
        // here on data.y is empty, while data.gaps still holds its count and is used below.
        std::vector<double>().swap(data.y);  // the analysis keeps its own prefix sums
        // Theo1 takes the even ones from 10.
        if (!givenList) list = averagingFactors(spacing, chosen, analysis.size());
        const std::vector<StabilityPoint> points = analysis.compute(chosen, list);
        if (points.empty()) {
            std::string largest;
            // Tells the user which factors would have fitted: for 100 values MDEV goes up to (100
            // + 1) / 3 = 33, shown as "33 for MDEV".
            for (Statistic s : chosen)
                largest += (largest.empty() ? "" : ", ") + std::to_string(maxAveragingFactor(s, values)) + " for " +
                           statisticTitle(s).toStdString();
            std::fprintf(stderr,
                         "orvanel-stability: %s: nothing computed: no averaging factor asked for is within the "
                         "largest for %lld values (%s)%s\n",
                         qPrintable(files.front()), static_cast<long long>(values), largest.c_str(),
                         data.gaps ? ", or the gaps leave no term there" : "");
            return kNothingComputed;
        }
        // Generated factors are left out of this, as nobody asked for one of them in particular.
        if (givenList) {
            // Factors that gave no row at all are named, so that a missing row is not taken for a
            // missing line of output.
            std::string skipped;
            for (std::int64_t m : list)
                if (std::none_of(points.begin(), points.end(), [m](const StabilityPoint& p) { return p.af == m; }))
                    skipped += (skipped.empty() ? "" : ", ") + std::to_string(m);
            if (!skipped.empty())
                std::fprintf(stderr, "orvanel-stability: %s: no result at factor %s (beyond the largest%s)\n",
                             qPrintable(files.front()), skipped.c_str(), data.gaps ? " or gaps" : "");
        }

        if (parser.isSet(csv)) {
            // Assigning loses nothing: with --csv the drift line went to standard error and out is
            // still empty.
            out = formatCsv(points).toStdString();
        } else {
            // out may already hold the drift line, so the header is put in front of it.
            out = header + out;
            for (Statistic s : chosen) {
                out += '\n' + statisticTitle(s).toStdString() + '\n';
                // The widths match those of the rows below; change both formats together or the
                // columns no longer line up.
                std::snprintf(line, sizeof line, "%10s %14s %10s %5s %-15s %13s %13s %13s\n",
                              s == Statistic::Theo1 ? "#" : "af", "tau s", "n", "alpha", "noise", "sigma_min",
                              isTimeStatistic(s) ? "sigma s" : "sigma", "sigma_max");
                out += line;
                bool any = false;
                for (const auto& p : points) {
                    // points holds the results of all the chosen statistics in one vector, so each
                    // table picks out its own.
                    if (p.statistic != s) continue;
                    any = true;
                    // MTIE and TIE rms have no confidence bounds and show "-" in both columns.
                    const bool bounds = hasBounds(s);
                    // The strings made by number() and noiseName() are temporaries that live until
                    // this call returns, so their pointers must not be stored for later use.
                    std::snprintf(line, sizeof line, "%10lld %14s %10lld %5d %-15s %13s %13s %13s\n",
                                  static_cast<long long>(p.af), number(p.tau, 7).c_str(),
                                  static_cast<long long>(p.n), p.alpha, qPrintable(noiseName(p.alpha)),
                                  bounds ? number(p.sigmaMin, 6).c_str() : "-", number(p.sigma, 6).c_str(),
                                  bounds ? number(p.sigmaMax, 6).c_str() : "-");
                    out += line;
                }
                // An empty table says why, so that it is not taken for a failed run. The total
                // deviations, Theo1 and the time errors need spans without a gap, which a log's
                // settling windows rarely leave.
                if (!any)
                    out += data.gaps
                               ? "  none: every span this statistic needs at these factors meets a gap\n"
                               : "  none: the factors asked for are beyond the largest for these values\n";
            }
        }
    } catch (const std::bad_alloc&) {
        // Nothing has been written to standard output yet, so running out of memory leaves only
        // the message and status 1.
        return inputError(files.front(), QStringLiteral("not enough memory for the analysis"));
    }
    // The table and the ordinary CSV both end here; the dynamic path has returned earlier with its
    // own write.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kBadInput;
}
