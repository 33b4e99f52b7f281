/*
 * Turns the trend store's status lines over a period into one summary, and writes that summary as
 * a text report or as CSV. summarizePeriod walks the lines once, starting one line before the
 * period, and gathers state times, holdover runs, unlocks, offsets and the points of the drift
 * fit. fitDrift then fits the locked lines' DAC values, and StabilityAnalysis takes the period's
 * frequencies for two Allan deviations. Both writers read only the finished PeriodSummary, where a
 * result that could not be had is an empty optional or NaN.
 */
#include "analysis/period_summary.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <vector>

#include "device/device_format.h"
#include "platform/number_format.h"
#include "platform/utc_time.h"

namespace orvanel {

namespace {
constexpr qint64 kWindowMs = device_format::kWindowSeconds * 1000;
constexpr double kDayMs = 86400000.0;

// Where a line's state holds, as the band draws it: to the next line joined to it, else for its
// own window (and never past the next line).
qint64 coverEnd(const TrendStore& store, int i) {
    if (i + 1 < store.size()) {
        if (store.joinsPrevious(i + 1)) return store.at(i + 1).timeMs;
        // With 16-s windows, unjoined lines at 0 s and 100 s give the first an end of 16 s; at 0 s
        // and 10 s, an end of 10 s. The inner max keeps the end from falling before the line's own
        // time.
        return std::min(store.at(i).timeMs + kWindowMs, std::max(store.at(i + 1).timeMs, store.at(i).timeMs));
    }
    return store.at(i).timeMs + kWindowMs;
}

// Fits a straight line about the means, then widens the slope's uncertainty twice: for the
// residuals' lag-1 correlation and for a slow random walk. The two vectors run in parallel and in
// time order, since the last entry is taken as the end of the span.
std::optional<DacDrift> fitDrift(const std::vector<double>& days, const std::vector<double>& dac) {
    const std::size_t n = days.size();
    // Two points fit a line exactly and leave no residual to judge the uncertainty by.
    if (n < 3) return std::nullopt;
    double meanT = 0, meanY = 0;
    for (std::size_t i = 0; i < n; ++i) {
        meanT += days[i];
        meanY += dac[i];
    }
    meanT /= double(n);
    meanY /= double(n);
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sxx += (days[i] - meanT) * (days[i] - meanT);
        sxy += (days[i] - meanT) * (dac[i] - meanY);
    }
    // Lines that all share one time have no spread to divide by, so there is no slope.
    if (!(sxx > 0)) return std::nullopt;
    DacDrift drift;
    drift.perDay = sxy / sxx;
    const double intercept = meanY - drift.perDay * meanT;
    double see = 0, lag = 0, previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double e = dac[i] - (intercept + drift.perDay * days[i]);
        see += e * e;
        if (i > 0) lag += e * previous;
        previous = e;
    }
    // A negative correlation counts as 0, so the effective number never exceeds n. With 1000 lines
    // and r = 0.9 it is 1000 x 0.1 / 1.9, about 52.6.
    const double r = see > 0 ? std::clamp(lag / see, 0.0, 1.0) : 0.0;
    drift.lines = static_cast<std::int64_t>(n);
    drift.effectiveLines = double(n) * (1 - r) / (1 + r);
    // The sum still runs over all n residuals but is divided by the effective number less the two
    // fitted parameters, which is what widens the result: 1000 lines worth 52.6 give about 4.4
    // times the uncertainty of independent ones.
    drift.uncertaintyPerDay = drift.effectiveLines > 3 ? std::sqrt(see / (drift.effectiveLines - 2) / sxx)
                                                       : std::numeric_limits<double>::quiet_NaN();
    // The lag-1 correlation misses a wander that lasts for hours (the oscillator's random walk,
    // which the DAC follows). The residuals' mean square difference at a lag k (lines apart, long
    // beside the loop's own correlation) grows by the walk's diffusion times k: its slope over
    // kLags lags up to a quarter of the lines gives the diffusion D, and a random walk of D per
    // day over T days adds 6D / (5T) to the slope's variance.
    constexpr std::size_t kLags = 8;
    // The eight lags are multiples of this step and reach at most n / 4: 5400 lines give a step of
    // 168 and a longest lag of 1344. The check for a step of 10 below means that fewer than 320
    // lines skip the random-walk term.
    const std::size_t lagStep = n / (4 * kLags);
    const double spanDays = days.back() - days.front();
    if (lagStep >= 10 && spanDays > 0 && !std::isnan(drift.uncertaintyPerDay)) {
        const auto residual = [&](std::size_t i) { return dac[i] - (intercept + drift.perDay * days[i]); };
        double sumK = 0, sumV = 0, sumKK = 0, sumKV = 0;
        for (std::size_t j = 1; j <= kLags; ++j) {
            const std::size_t lag = j * lagStep;
            double v = 0;
            for (std::size_t i = 0; i + lag < n; ++i) {
                const double d = residual(i + lag) - residual(i);
                v += d * d;
            }
            v /= double(n - lag);
            // Lags are counted in lines and turned into days by the mean spacing, so gaps between
            // locked lines are spread evenly over the span.
            const double k = spanDays * double(lag) / double(n - 1);  // in days
            sumK += k;
            sumV += v;
            sumKK += k * k;
            sumKV += k * v;
        }
        // This is the least-squares slope of v against k. Noise that is independent from line to
        // line adds the same amount at every lag, so it goes into the intercept and not into the
        // diffusion.
        const double diffusionPerDay = (kLags * sumKV - sumK * sumV) / (kLags * sumKK - sumK * sumK);
        // A slope of zero or less shows no walk and leaves the uncertainty as it was. Otherwise
        // the variances add, with 6/5 written as 1.2: a diffusion of 1 over 7 days adds 0.17, or
        // 0.41 steps per day if it stood alone.
        if (diffusionPerDay > 0)
            drift.uncertaintyPerDay = std::sqrt(drift.uncertaintyPerDay * drift.uncertaintyPerDay +
                                                1.2 * diffusionPerDay / spanDays);
    }
    drift.spanDays = days.back() - days.front();
    drift.dacAtEnd = intercept + drift.perDay * days.back();
    if (drift.perDay != 0) {
        drift.rail = drift.perDay > 0 ? PeriodSummary::kDacRail : 0;
        // The distance to the rail and the slope have the same sign, so the quotient is positive
        // either way: from 8000 at -2 a day, (0 - 8000) / -2 = 4000 days. A fitted line already
        // beyond the rail gives 0.
        drift.daysToRail = std::max(0.0, (drift.rail - drift.dacAtEnd) / drift.perDay);
    }
    return drift;
}
}  // namespace

PeriodSummary summarizePeriod(const TrendStore& store, qint64 fromMs, qint64 toMs) {
    PeriodSummary s;
    s.fromMs = fromMs;
    s.toMs = std::max(toMs, fromMs);
    // An empty or reversed period returns here, which also keeps the code below from indexing an
    // empty store.
    if (store.empty() || toMs <= fromMs) {
        s.noDataMs = s.toMs - s.fromMs;
        return s;
    }
    const int begin = store.lowerBound(fromMs), end = store.lowerBound(toMs);
    s.lines = end - begin;

    // The line before the period says the state it starts in, and may hold into it.
    const int first = begin > 0 ? begin - 1 : begin;
    FllBand steady = FllBand::Other;  // the last state other than holdover
    qint64 covered = 0, holdoverRun = 0;
    bool inHoldover = false, runCounted = false;
    std::vector<double> days, dac;
    // When no line lies at or after the start, begin is one past the last line, so the line before
    // serves instead.
    const qint64 t0 = store.at(begin < store.size() ? begin : first).timeMs;
    double offsetSum = 0;
    for (int i = first; i < end; ++i) {
        const TrendSample& line = store.at(i);
        const qint64 from = std::max(line.timeMs, fromMs), to = std::min(coverEnd(store, i), toMs);
        // The line before the period may end its window before the period starts, which would make
        // this negative.
        const qint64 held = std::max<qint64>(to - from, 0);
        s.stateMs[static_cast<std::size_t>(line.band)] += held;
        covered += held;

        // Holdovers: runs of holdover lines joined to one another.
        const bool holdover = line.band == FllBand::Holdover;
        // A holdover line that is not joined to the one before starts a new run, so a break in the
        // data splits one holdover into two.
        if (holdover && inHoldover && !store.joinsPrevious(i)) inHoldover = false;
        if (holdover) {
            if (!inHoldover) {
                inHoldover = true;
                holdoverRun = 0;
                runCounted = false;
            }
            // A run that began earlier counts only once it reaches the period. If the line before
            // is joined to one exactly at fromMs, it holds for 0 ms and the run is counted at the
            // next line.
            if (!runCounted && (held > 0 || i >= begin)) {
                ++s.holdovers;
                runCounted = true;
            }
            holdoverRun += held;
            s.holdoverTotalMs += held;
            s.holdoverLongestMs = std::max(s.holdoverLongestMs, holdoverRun);
        } else {
            inHoldover = false;
        }

        // This test must come before steady is updated. Locked, holdover, unlocked counts one
        // unlock, because holdover never enters steady; locked, disabled, unlocked counts none.
        if (line.band == FllBand::Unlocked && steady == FllBand::Locked && i >= begin) ++s.unlocks;
        if (!holdover) steady = line.band;

        // The line before the period gives only its state and time, and stays out of the fit and
        // the mean offset.
        if (i < begin) continue;
        if (line.band == FllBand::Locked) {
            days.push_back(double(line.timeMs - t0) / kDayMs);
            dac.push_back(line.dac);
        }
        if (!holdover) {
            offsetSum += line.offsetPpb();
            ++s.offsetLines;
        }
    }
    s.noDataMs = std::max<qint64>((s.toMs - s.fromMs) - covered, 0);
    s.drift = fitDrift(days, dac);
    if (s.offsetLines > 0) s.meanOffsetPpb = offsetSum / s.offsetLines;

    std::vector<double> y;
    store.fractionalFrequencies(y, begin, end);
    s.windows = static_cast<std::int64_t>(y.size());
    if (s.offsetLines >= 2) {
        using namespace analysis;
        const StabilityAnalysis analysis(y, 16.0);
        s.adev16s = analysis.compute(Statistic::Oadev, 1);
        // One difference at this factor spans 2 x 5400 = 10800 windows. Each one-day average also
        // needs at least 2700 of its 5400 values, so a day with some gaps still counts.
        if (PeriodSummary::kDayFactor <= maxAveragingFactor(Statistic::Oadev, analysis.size()))
            s.adevDay = analysis.compute(Statistic::Oadev, PeriodSummary::kDayFactor);
    }
    if (s.adev16s && s.adev16s->n <= 0) s.adev16s.reset();
    if (s.adevDay && s.adevDay->n <= 0) s.adevDay.reset();
    return s;
}

namespace {
QString utcText(qint64 ms) {
    QString text = QString::fromLatin1(formatUtcMs(ms));
    return text.left(19) + QLatin1Char('Z');  // to the second
}

QString count(qint64 n) {
    return QString::number(n);
}

// The 68.3 % is fixed text, while the bounds come from the analysis's own confidence constant, so
// the two must be changed together.
QString deviationText(const std::optional<analysis::StabilityPoint>& point, const QString& missing) {
    if (!point) return missing;
    return QStringLiteral("%1 (68.3 %: %2 to %3; %4 differences)")
        .arg(point->sigma, 0, 'e', 2)
        .arg(point->sigmaMin, 0, 'e', 2)
        .arg(point->sigmaMax, 0, 'e', 2)
        .arg(count(point->n));
}
}  // namespace

QString summaryText(const PeriodSummary& s) {
    QStringList out;
    const auto row = [&out](const QString& name, const QString& value) {
        // The value goes in last, so percent signs inside it are not taken for placeholders.
        out << QStringLiteral("%1 %2").arg(name, -26).arg(value);
    };
    out << QStringLiteral("Orvanel Tavelin: summary of %1 to %2 (UTC), %3 days")
               .arg(utcText(s.fromMs), utcText(s.toMs))
               .arg(double(s.toMs - s.fromMs) / kDayMs, 0, 'f', 2);
    out << QString();
    row(QStringLiteral("Status lines"), count(s.lines));
    const auto share = [&](const QString& name, qint64 ms) {
        row(name, QStringLiteral("%1 %   (%2)").arg(100 * s.share(ms), 6, 'f', 2).arg(durationText(ms)));
    };
    share(QStringLiteral("Locked"), s.stateMs[0]);
    share(QStringLiteral("Unlocked"), s.stateMs[1]);
    share(QStringLiteral("Disabled"), s.stateMs[2]);
    share(QStringLiteral("Holdover"), s.stateMs[3]);
    if (s.stateMs[4] > 0) share(QStringLiteral("Unknown state"), s.stateMs[4]);
    share(QStringLiteral("No data"), s.noDataMs);
    row(QStringLiteral("Holdovers"),
        s.holdovers == 0 ? QStringLiteral("none")
                         : QStringLiteral("%1, %2 in all, the longest %3")
                               .arg(s.holdovers)
                               .arg(durationText(s.holdoverTotalMs), durationText(s.holdoverLongestMs)));
    row(QStringLiteral("Unlocks (lock lost)"), QString::number(s.unlocks));
    if (s.drift) {
        const DacDrift& d = *s.drift;
        const QString uncertainty = std::isnan(d.uncertaintyPerDay)
                                        ? QStringLiteral("uncertainty unknown: too few independent lines")
                                        : QStringLiteral("+/- %1").arg(d.uncertaintyPerDay, 0, 'f', 2);
        row(QStringLiteral("DAC drift (ageing)"),
            QStringLiteral("%1 %2 DAC steps per day (standard uncertainty)").arg(d.perDay, 0, 'f', 2).arg(uncertainty));
        // The empty name is still padded to the column width, which lines this text up under the
        // value above.
        row(QString(), QStringLiteral("least squares over %1 locked lines in %2 days, their correlation counted "
                                      "as %3 independent ones")
                           .arg(count(d.lines))
                           .arg(d.spanDays, 0, 'f', 2)
                           .arg(d.effectiveLines, 0, 'f', 1));
        row(QStringLiteral("DAC at the end (fitted)"), QString::number(d.dacAtEnd, 'f', 0));
        // This tests whether a number of days exists, not its size, so a rail already reached
        // prints as 0.0 days.
        row(QStringLiteral("Days to a DAC rail"),
            d.daysToRail ? QStringLiteral("%1 (the %2 rail, %3, at that rate)")
                               .arg(*d.daysToRail, 0, 'f', 1)
                               .arg(d.rail == 0 ? QStringLiteral("bottom") : QStringLiteral("top"))
                               .arg(d.rail)
                         : QStringLiteral("none: no drift"));
    } else {
        row(QStringLiteral("DAC drift (ageing)"), QStringLiteral("not enough locked lines to fit"));
    }
    if (s.meanOffsetPpb)
        row(QStringLiteral("Mean frequency offset"),
            QStringLiteral("%1 ppb (%2) over %3 lines with a measurement, holdover left out")
                .arg(*s.meanOffsetPpb, 0, 'f', 4)
                .arg(*s.meanOffsetPpb * 1e-9, 0, 'e', 2)
                .arg(count(s.offsetLines)));
    else
        row(QStringLiteral("Mean frequency offset"), QStringLiteral("no line with a measurement"));
    row(QStringLiteral("ADEV (overlapping), 16 s"), deviationText(s.adev16s, QStringLiteral("not enough data")));
    row(QStringLiteral("ADEV (overlapping), 1 day"),
        deviationText(s.adevDay, QStringLiteral("not enough data: it needs more than two days of windows")));
    out << QString();
    out << QStringLiteral("A state holds from its line to the next (a line alone: its 16-s window); the "
                          "ADEV is of the 16-s windows, holdover and missing windows as gaps.");
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Fields are joined without quotes or escapes, so a name, value or unit added here must hold no
// comma or line break.
QByteArray summaryCsv(const PeriodSummary& s) {
    QByteArray out = "quantity,value,unit\r\n";
    const auto row = [&out](const QByteArray& name, const QString& value, const char* unit) {
        out += name + ',' + value.toLatin1() + ',' + unit + "\r\n";
    };
    const auto number = [](double v, int digits = 10) { return QString::number(v, 'g', digits); };
    row("from", utcText(s.fromMs), "UTC");
    row("to", utcText(s.toMs), "UTC");
    row("status_lines", QString::number(s.lines), "");
    // The names follow the order of stateMs and are indexed by its size, so a new state needs a
    // name here too. Unlike the text report, the unknown state is written even when it is 0.
    const char* states[] = {"locked", "unlocked", "disabled", "holdover", "unknown_state"};
    for (std::size_t i = 0; i < s.stateMs.size(); ++i) row(states[i], number(s.share(s.stateMs[i]), 6), "fraction");
    row("no_data", number(s.share(s.noDataMs), 6), "fraction");
    row("holdovers", QString::number(s.holdovers), "");
    row("holdover_total", number(s.holdoverTotalMs / 1000.0), "s");
    row("holdover_longest", number(s.holdoverLongestMs / 1000.0), "s");
    row("unlocks", QString::number(s.unlocks), "");
    // A missing or NaN result leaves its value field empty but keeps the row, so a reader finds
    // the same rows for every period.
    const auto optional = [&](bool has, double v) { return has && !std::isnan(v) ? number(v, 8) : QString(); };
    // The default stands in only so that the fields can be read; the has_value checks keep its
    // zeros out of the output.
    const DacDrift d = s.drift.value_or(DacDrift{});
    row("dac_drift", optional(s.drift.has_value(), d.perDay), "DAC/day");
    row("dac_drift_uncertainty", optional(s.drift.has_value(), d.uncertaintyPerDay), "DAC/day");
    row("dac_drift_lines", s.drift ? QString::number(d.lines) : QString(), "");
    row("dac_at_end", optional(s.drift.has_value(), d.dacAtEnd), "DAC");
    row("days_to_rail", optional(d.daysToRail.has_value(), d.daysToRail.value_or(0)), "days");
    row("rail", d.daysToRail ? QString::number(d.rail) : QString(), "DAC");
    row("mean_offset", optional(s.meanOffsetPpb.has_value(), s.meanOffsetPpb.value_or(0) * 1e-9), "fractional");
    row("offset_lines", QString::number(s.offsetLines), "");
    const auto deviation = [&](const char* name, const std::optional<analysis::StabilityPoint>& p) {
        const QByteArray base(name);
        row(base, p ? number(p->sigma, 6) : QString(), "fractional");
        row(base + "_low", p ? number(p->sigmaMin, 6) : QString(), "fractional");
        row(base + "_high", p ? number(p->sigmaMax, 6) : QString(), "fractional");
        row(base + "_n", p ? QString::number(p->n) : QString(), "");
    };
    deviation("oadev_16s", s.adev16s);
    deviation("oadev_1d", s.adevDay);
    return out;
}

}  // namespace orvanel
