/*
 * Condenses a stretch of stored status lines into one record of totals and fits, and renders that
 * record as a wrapped plain-text report or as CSV. One pass over the lines shares out the period's
 * time among states, holdovers and reasons for no data, while it gathers the DAC values and
 * offsets of the locked lines. Those feed a straight-line drift fit; the tuning slope comes from
 * the whole store, and drift and slope together give the ageing. Results that cannot be had stay
 * empty optionals or NaN, and both renderers test for these before they print.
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
    // A next line joined to this one stretches the cover right up to it, even beyond one window.
    // Otherwise the cover stops at the window's end or at the next line, whichever is earlier. The
    // inner max keeps the end from falling before the line's own time when the next line carries
    // an earlier timestamp, so the cover is then zero and not negative.
    if (i + 1 < store.size()) {
        if (store.joinsPrevious(i + 1)) return store.at(i + 1).timeMs;
        return std::min(store.at(i).timeMs + kWindowMs, std::max(store.at(i + 1).timeMs, store.at(i).timeMs));
    }
    return store.at(i).timeMs + kWindowMs;
}

// Ordinary least squares on mean-centred data, followed by an uncertainty widened for residuals
// that are not independent. `days` must be in time order, since the residuals are compared with
// their neighbours and the span is taken as last minus first. Fewer than three points give no fit.
std::optional<DacDrift> fitDrift(const std::vector<double>& days, const std::vector<double>& dac) {
    const std::size_t n = days.size();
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
    // Zero when all lines share one time, where the slope would be a division by zero; written
    // negated so that NaN is turned away too.
    if (!(sxx > 0)) return std::nullopt;
    DacDrift drift;
    drift.perDay = sxy / sxx;
    const double intercept = meanY - drift.perDay * meanT;
    // `see` sums the squared residuals and `lag` the products of each residual with the one before
    // it; their ratio is the lag-1 correlation.
    double see = 0, lag = 0, previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double e = dac[i] - (intercept + drift.perDay * days[i]);
        see += e * e;
        if (i > 0) lag += e * previous;
        previous = e;
    }
    // Neighbouring residuals that move together carry less information than their number suggests,
    // so the count is shrunk by (1 - r) / (1 + r): 100 lines with r = 0.5 count as about 33. A
    // negative correlation is taken as 0, so it cannot make the fit look better than independent
    // lines would. Residuals that are all zero also give 0, without dividing by zero.
    const double r = see > 0 ? std::clamp(lag / see, 0.0, 1.0) : 0.0;
    drift.lines = static_cast<std::int64_t>(n);
    drift.effectiveLines = double(n) * (1 - r) / (1 + r);
    // Two degrees of freedom go to the slope and the intercept. At three effective lines or fewer
    // the uncertainty becomes NaN, which driftSignificant() takes as not significant, the report
    // as unknown and the CSV as an empty value.
    drift.uncertaintyPerDay = drift.effectiveLines > 3 ? std::sqrt(see / (drift.effectiveLines - 2) / sxx)
                                                       : std::numeric_limits<double>::quiet_NaN();
    // The lag-1 correlation misses a wander that lasts for hours (the oscillator's random walk,
    // which the DAC follows). The residuals' mean square difference at a lag k (lines apart, long
    // beside the loop's own correlation) grows by the walk's diffusion times k: its slope over
    // kLags lags up to a quarter of the lines gives the diffusion D, and a random walk of D per
    // day over T days adds 6D / (5T) to the slope's variance.
    constexpr std::size_t kLags = 8;
    // Integer division: the eight lags are multiples of n / 32, so the longest is at most a
    // quarter of the lines. The test for a step of at least 10 below means that fewer than 320
    // lines skip this correction.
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
            // Turns a lag in lines into days by the mean spacing, so gaps are spread evenly over
            // the span. With 321 lines over 2 days the longest lag is 80 lines, or 2 * 80 / 320 =
            // 0.5 day.
            const double k = spanDays * double(lag) / double(n - 1);  // in days
            sumK += k;
            sumV += v;
            sumKK += k * k;
            sumKV += k * v;
        }
        // Slope of a straight line through the eight points (k, v). The line has a free intercept,
        // which takes up noise that does not grow with the lag, so that noise is not counted as
        // wander. A slope of zero or less shows no wander and leaves the uncertainty as it was; a
        // positive one is added as a variance, 1.2 being the 6/5 above.
        const double diffusionPerDay = (kLags * sumKV - sumK * sumV) / (kLags * sumKK - sumK * sumK);
        if (diffusionPerDay > 0)
            drift.uncertaintyPerDay = std::sqrt(drift.uncertaintyPerDay * drift.uncertaintyPerDay +
                                                1.2 * diffusionPerDay / spanDays);
    }
    drift.spanDays = days.back() - days.front();
    drift.dacAtEnd = intercept + drift.perDay * days.back();
    // A drift of exactly zero reaches neither rail, so `daysToRail` stays empty. Otherwise the
    // sign picks the rail: from 30000 at -100 a day, the rail is 0 and (0 - 30000) / -100 gives
    // 300 days. The max with 0 covers a fitted value that already lies past the rail, where the
    // quotient would be negative.
    if (drift.perDay != 0) {
        drift.rail = drift.perDay > 0 ? PeriodSummary::kDacRail : 0;
        drift.daysToRail = std::max(0.0, (drift.rail - drift.dacAtEnd) / drift.perDay);
    }
    return drift;
}
}  // namespace

namespace {
// The tuning slope from the coarse DAC steps of every line kept: the device's fine steps stay
// below one step of the coarse scale (16), and only a step well above the noise of the mean it
// answers tells the slope (the loop chose a fine step from that very noise, which the mean after
// it no longer has: a fit over fine steps would make the slope look about three times as steep).
// Each step compares the mean fractional frequency of the lines counted at the DAC after it with
// that of the lines counted at the DAC before it; a line is counted at the DAC the line before it
// reports, and a step is used only between lines joined without a break or a holdover.
std::optional<TuningSlope> measureSlope(const TrendStore& store, QString& missing) {
    constexpr int kCoarse = 16;
    // A run of successive lines counted at one DAC value, kept as sums from which the mean and the
    // scatter follow. A segment with no lines marks a break, and the comparison of neighbours
    // below passes over it.
    struct Segment {
        int dac = 0;
        double sum = 0, squares = 0;
        int lines = 0;
        bool joinsPrevious = false;  // to the segment before, without a break
    };
    std::vector<Segment> segments;
    // Starts at the second line, because a line is counted at the DAC of the one before it and the
    // first has none.
    for (int i = 1; i < store.size(); ++i) {
        const TrendSample& line = store.at(i);
        const bool measured = line.band != FllBand::Holdover && store.at(i - 1).band != FllBand::Holdover;
        // The empty segment keeps the runs on either side of a break or a holdover from being
        // neighbours, so no step is measured across it.
        if (!store.joinsPrevious(i) || !measured) {
            segments.push_back({});
            continue;
        }
        const int dac = store.at(i - 1).dac;
        // After a break marker a new run starts even if the DAC is unchanged, since the marker has
        // no lines and must stay empty. `joins` is true just when the segment before holds lines,
        // that is when the DAC changed without a break.
        if (segments.empty() || segments.back().lines == 0 || segments.back().dac != dac) {
            const bool joins = !segments.empty() && segments.back().lines > 0;
            segments.push_back({dac, 0, 0, 0, joins});
        }
        const double y = device_format::fractionalFrequency(line.sampledFrequency);
        segments.back().sum += y;
        segments.back().squares += y * y;
        ++segments.back().lines;
    }
    double sxx = 0, sxy = 0;
    struct Step {
        double dx, dy, w;
    };
    std::vector<Step> steps;
    for (std::size_t s = 1; s < segments.size(); ++s) {
        const Segment &before = segments[s - 1], &after = segments[s];
        if (!after.joinsPrevious || before.lines == 0 || after.lines == 0) continue;
        const double dx = after.dac - before.dac;
        if (std::abs(dx) < kCoarse) continue;
        const double dy = after.sum / after.lines - before.sum / before.lines;
        // Weight of a difference of two means, proportional to the inverse of its variance when
        // each line is equally noisy. Runs of 10 and 40 lines weigh 10 * 40 / 50 = 8, so the
        // shorter run limits what a step can tell.
        const double w = double(before.lines) * after.lines / (before.lines + after.lines);
        steps.push_back({dx, dy, w});
        sxx += w * dx * dx;
        sxy += w * dx * dy;
    }
    // Two steps are the least that give a scatter: the residual is divided by the number of steps
    // less one further down.
    if (steps.size() < 2) {
        missing =
            steps.empty()
                ? QStringLiteral("no coarse DAC step in the lines kept (the loop makes them while it locks)")
                : QStringLiteral("one coarse DAC step in the lines kept, too few");
        return std::nullopt;
    }
    TuningSlope slope;
    // Weighted fit through the origin, as no DAC step should mean no change of frequency. The
    // divisor is positive, since each step kept has a size of at least 16 and a positive weight.
    slope.perStep = sxy / sxx;
    // The scatter of the steps about the fitted slope, and at least what the lines' own noise
    // (their scatter about their segment's mean) leaves in the means.
    double residual = 0;
    for (const Step& step : steps) residual += step.w * std::pow(step.dy - slope.perStep * step.dx, 2);
    double within = 0;
    std::int64_t freedom = 0;
    for (const Segment& segment : segments)
        if (segment.lines > 1) {
            // The sum of squared deviations from the segment's mean, had from the two running sums
            // without a second pass over the lines. One degree of freedom goes to each mean, so
            // segments of a single line add nothing.
            within += segment.squares - segment.sum * segment.sum / segment.lines;
            freedom += segment.lines - 1;
        }
    const double noise = freedom > 0 ? within / double(freedom) : 0;
    // The larger of the two variances is used: a few steps can agree by chance, and their scatter
    // alone would then give too small an uncertainty.
    slope.uncertainty = std::sqrt(std::max(residual / double(steps.size() - 1), noise) / sxx);
    slope.steps = int(steps.size());
    return slope;
}
}  // namespace

// False for a missing fit and for a NaN uncertainty. Both renderers ask this before they give the
// days to a rail, as a drift that could be zero gives a meaningless date.
bool PeriodSummary::driftSignificant() const {
    return drift && std::isfinite(drift->uncertaintyPerDay) &&
           std::abs(drift->perDay) > kDriftSignificance * drift->uncertaintyPerDay;
}

// The period is half-open: a line at `toMs` is outside it. An empty store or a period without
// length returns early with the whole length as no data, so the code below can rely on at least
// one line in the store.
PeriodSummary summarizePeriod(const TrendStore& store, qint64 fromMs, qint64 toMs) {
    PeriodSummary s;
    s.fromMs = fromMs;
    s.toMs = std::max(toMs, fromMs);
    if (store.empty() || toMs <= fromMs) {
        s.noDataMs = s.toMs - s.fromMs;
        s.noDataByReasonMs[0] = s.noDataMs;
        s.slopeMissing = QStringLiteral("no lines");
        return s;
    }
    const int begin = store.lowerBound(fromMs), end = store.lowerBound(toMs);
    s.lines = end - begin;

    // The line before the period says the state it starts in, and may hold into it.
    const int first = begin > 0 ? begin - 1 : begin;
    // Kept through holdovers, so that a lock lost by way of a holdover can still be recognised.
    FllBand steady = FllBand::Other;  // the last state other than holdover
    // `inHoldover` says that a run is open, `runCounted` that it has been entered in the totals.
    // They differ for a run that opens on the line before the period and may not reach into it.
    qint64 covered = 0, holdoverRun = 0;
    bool inHoldover = false, runCounted = false;
    std::vector<double> days, dac;
    // Times are counted from the first line of the period to keep the day numbers small. If no
    // line lies at or after the start, `begin` is past the end of the store and the line before
    // stands in.
    const qint64 t0 = store.at(begin < store.size() ? begin : first).timeMs;
    double offsetSum = 0;
    // The time without data, by why: from the period's start, or a line's cover, to the next line.
    qint64 uncoveredFrom = fromMs;
    // Books the stretch from the end of the last cover to `until` under the reason given, clipped
    // to the period. If the cover ends at 16000 ms and the next line comes at 40000 ms, 24000 ms
    // go to the break before that line. Stretches that are empty or outside the period add
    // nothing.
    const auto uncovered = [&](qint64 until, TrendBreak reason) {
        const qint64 from = std::max(uncoveredFrom, fromMs), to = std::min(until, toMs);
        if (to > from) s.noDataByReasonMs[static_cast<std::size_t>(reason)] += to - from;
    };
    for (int i = first; i < end; ++i) {
        const TrendSample& line = store.at(i);
        // Must run before `uncoveredFrom` moves on to this line's cover, or the gap in front of
        // the line would be lost. The store's first line has no line before it, so the reason is
        // None.
        uncovered(line.timeMs, i == 0 ? TrendBreak::None : store.breakBefore(i));
        // Clipping to the period lets the line before it contribute just the part that reaches in;
        // `held` is zero if none does.
        const qint64 from = std::max(line.timeMs, fromMs), to = std::min(coverEnd(store, i), toMs);
        const qint64 held = std::max<qint64>(to - from, 0);
        // Takes the unclipped end and moves forward only, so a line with an earlier timestamp
        // cannot open time already covered again.
        uncoveredFrom = std::max(uncoveredFrom, coverEnd(store, i));
        // The band's numeric value is the index, so the labels in summaryText() and summaryCsv()
        // depend on the order of FllBand.
        s.stateMs[static_cast<std::size_t>(line.band)] += held;
        covered += held;

        // Holdovers: runs of holdover lines joined to one another.
        const bool holdover = line.band == FllBand::Holdover;
        // A break between two holdover lines ends the run, and the second line then opens a new
        // holdover.
        if (holdover && inHoldover && !store.joinsPrevious(i)) inHoldover = false;
        if (holdover) {
            if (!inHoldover) {
                inHoldover = true;
                holdoverRun = 0;
                runCounted = false;
            }
            // A run that opened before the period is counted once it holds time inside it, or once
            // one of its lines lies inside it.
            if (!runCounted && (held > 0 || i >= begin)) {
                ++s.holdovers;
                runCounted = true;
                if (s.holdoverList.size() < PeriodSummary::kHoldoversListed)
                    s.holdoverList.push_back({from, to});
            } else if (runCounted && s.holdovers <= int(PeriodSummary::kHoldoversListed)) {
                // Extends the entry of the current run as further lines join it. The condition
                // above matters once the list is full: its last entry then belongs to an earlier
                // holdover and must not grow.
                s.holdoverList.back().toMs = std::max(s.holdoverList.back().toMs, to);
            }
            // Adds up clipped times, so the longest holdover is the longest part within the period
            // and not the full length of a run that crosses its edge.
            holdoverRun += held;
            s.holdoverTotalMs += held;
            s.holdoverLongestMs = std::max(s.holdoverLongestMs, holdoverRun);
        } else {
            inHoldover = false;
        }

        // `steady` passes over holdovers: locked, holdover, unlocked counts as one unlock, while
        // locked, disabled, unlocked counts as none. It has to be tested before it is updated, and
        // the line before the period merely sets it.
        if (line.band == FllBand::Unlocked && steady == FllBand::Locked && i >= begin) ++s.unlocks;
        if (!holdover) steady = line.band;

        // The line before the period has given its state and time; its DAC and offset belong to
        // the time before and stay out of the fits.
        if (i < begin) continue;
        if (line.band == FllBand::Locked) {
            days.push_back(double(line.timeMs - t0) / kDayMs);
            dac.push_back(line.dac);
            offsetSum += line.offsetPpb();
            ++s.offsetLines;
        }
    }
    // After the last line: the next one in the store, or none kept.
    uncovered(toMs, end < store.size() ? store.breakBefore(end) : TrendBreak::None);
    // Worked out from the covered total and not by adding up the reasons; the max keeps it from
    // going negative should covers overlap.
    s.noDataMs = std::max<qint64>((s.toMs - s.fromMs) - covered, 0);
    s.drift = fitDrift(days, dac);
    if (s.offsetLines > 0) s.meanOffsetPpb = offsetSum / s.offsetLines;

    // Measured over the whole store and not just the period, since coarse steps are rare once the
    // loop has locked.
    s.slope = measureSlope(store, s.slopeMissing);
    // A slope too close to its own uncertainty is dropped, with the figures put in the explanation
    // first, because the reset discards them. Everything below then treats it as not measured.
    if (s.slope && std::abs(s.slope->perStep) <= PeriodSummary::kSlopeSignificance * s.slope->uncertainty) {
        s.slopeMissing = QStringLiteral("the coarse DAC steps do not tell it from none (%1 +/- %2)")
                             .arg(s.slope->perStep, 0, 'e', 2)
                             .arg(s.slope->uncertainty, 0, 'e', 2);
        s.slope.reset();
    }
    if (s.slope && s.drift && std::isfinite(s.drift->uncertaintyPerDay)) {
        // The DAC makes up for the oscillator: it ages by the opposite of what the DAC adds.
        const double k = s.slope->perStep, d = s.drift->perDay;
        // With a slope of 2e-13 per step and a drift of 50 steps a day, the ageing is -1e-11 a
        // day. Its uncertainty combines the two relative contributions of the product in
        // quadrature, as for independent errors.
        s.ageingPerDay = -k * d;
        s.ageingUncertaintyPerDay = std::hypot(k * s.drift->uncertaintyPerDay, d * s.slope->uncertainty);
    }

    std::vector<double> y;
    store.fractionalFrequencies(y, begin, end, true);
    s.windows = static_cast<std::int64_t>(y.size());
    if (s.offsetLines >= 2) {
        using namespace analysis;
        // The one-day point is computed only if the series is long enough for that averaging
        // factor; otherwise `adevDay` stays empty and the report says why.
        const StabilityAnalysis analysis(y, device_format::kWindowSeconds);
        s.adev16s = analysis.compute(Statistic::Oadev, 1);
        if (PeriodSummary::kDayFactor <= maxAveragingFactor(Statistic::Oadev, analysis.size()))
            s.adevDay = analysis.compute(Statistic::Oadev, PeriodSummary::kDayFactor);
    }
    // A point that rests on no differences carries no deviation, so it is turned into a missing
    // one.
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

// A value with its standard uncertainty in one exponent: "-7.50e-09 +/- 0.40e-09".
QString withUncertainty(double value, double uncertainty) {
    // The value alone sets the exponent, and the uncertainty is scaled to match: for -7.5e-09 the
    // logarithm is about -8.12, its floor -9, and an uncertainty of 4e-10 prints as 0.40. Zero has
    // no logarithm and takes exponent 0. The exponent's sign is written apart from its digits so
    // that these can be padded to two places.
    const int exponent = value != 0 ? int(std::floor(std::log10(std::abs(value)))) : 0;
    const double scale = std::pow(10.0, exponent);
    return QStringLiteral("%1e%2 +/- %3e%2")
        .arg(value / scale, 0, 'f', 2)
        .arg(exponent < 0 ? QStringLiteral("-%1").arg(-exponent, 2, 10, QLatin1Char('0'))
                          : QStringLiteral("+%1").arg(exponent, 2, 10, QLatin1Char('0')))
        .arg(uncertainty / scale, 0, 'f', 2);
}

// The report's rows: a name in a column of its own, the value beside it, wrapped at word
// boundaries into lines of at most kSummaryWidth characters under the value's column.
class Report {
public:
    // The negative field width in row() aligns names to the left. The indented form gives up two
    // characters of the name for its indent, so both leads are 27 characters long and the values
    // line up.
    static constexpr int kNameWidth = 26;
    void row(const QString& name, const QString& value) {
        wrap(QStringLiteral("%1 ").arg(name, -kNameWidth), value);
    }
    // An indented row under the one before.
    void sub(const QString& name, const QString& value) {
        wrap(QStringLiteral("  %1 ").arg(name, -(kNameWidth - 2)), value);
    }
    void text(const QString& paragraph) { wrap(QString(), paragraph); }
    void blank() { m_lines << QString(); }
    QString joined() const { return m_lines.join(QLatin1Char('\n')) + QLatin1Char('\n'); }

private:
    // A row that fits is kept exactly as given, runs of spaces included. A longer one is split at
    // spaces and put together again with single ones, so spacing used for alignment survives in
    // short rows only.
    void wrap(const QString& lead, const QString& value) {
        if (lead.size() + value.size() <= kSummaryWidth) {
            m_lines << lead + value;
            return;
        }
        const QString indent(lead.size(), QLatin1Char(' '));
        QString line = lead;
        bool first = true;
        for (const QString& word : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The `first` test places a word that is too long by itself on its line whole, instead
            // of putting out an empty line before it.
            if (!first && line.size() + 1 + word.size() > kSummaryWidth) {
                m_lines << line;
                line = indent;
                first = true;
            }
            line += (first ? QString() : QStringLiteral(" ")) + word;
            first = false;
        }
        m_lines << line;
    }
    QStringList m_lines;
};

QString deviationText(const std::optional<analysis::StabilityPoint>& point, const QString& missing) {
    if (!point) return missing;
    return QStringLiteral("%1 (68.3 %: %2 to %3), %4 differences")
        .arg(point->sigma, 0, 'e', 2)
        .arg(point->sigmaMin, 0, 'e', 2)
        .arg(point->sigmaMax, 0, 'e', 2)
        .arg(count(point->n));
}
}  // namespace

// Formats the record without computing new statistics, apart from shares and the range of days to
// a rail. The order of the calls on `out` is the order of the report.
QString summaryText(const PeriodSummary& s) {
    Report out;
    out.text(QStringLiteral("Orvanel Tavelin: summary of %1 to %2 (UTC), %3 days")
                 .arg(utcText(s.fromMs), utcText(s.toMs))
                 .arg(double(s.toMs - s.fromMs) / kDayMs, 0, 'f', 2));
    out.blank();
    out.row(QStringLiteral("Status lines"), count(s.lines));
    const auto share = [&](const QString& name, qint64 ms) {
        out.row(name, QStringLiteral("%1 %   %2").arg(100 * s.share(ms), 6, 'f', 2).arg(durationText(ms)));
    };
    // The indices follow the numeric order of FllBand, by which summarizePeriod() filled the
    // array. The unknown state is shown only if it took up time.
    share(QStringLiteral("Locked"), s.stateMs[0]);
    share(QStringLiteral("Unlocked"), s.stateMs[1]);
    share(QStringLiteral("Disabled"), s.stateMs[2]);
    share(QStringLiteral("Holdover"), s.stateMs[3]);
    if (s.stateMs[4] > 0) share(QStringLiteral("Unknown state"), s.stateMs[4]);
    share(QStringLiteral("No data"), s.noDataMs);
    // Why, where there is any.
    const std::pair<TrendBreak, const char*> reasons[] = {
        {TrendBreak::RunStart, "program not running"},
        {TrendBreak::PortLost, "port lost"},
        {TrendBreak::NotRead, "port not read"},
        {TrendBreak::NoLine, "no status line came"},
        {TrendBreak::None, "before or after the lines kept"}};
    for (const auto& [reason, name] : reasons)
        if (const qint64 ms = s.noDataByReasonMs[static_cast<std::size_t>(reason)]; ms > 0)
            out.sub(QString::fromLatin1(name), QStringLiteral("          %1").arg(durationText(ms)));
    out.blank();
    out.row(QStringLiteral("Holdovers"),
            s.holdovers == 0 ? QStringLiteral("none")
                             : QStringLiteral("%1, %2 in all, the longest %3")
                                   .arg(s.holdovers)
                                   .arg(durationText(s.holdoverTotalMs), durationText(s.holdoverLongestMs)));
    for (const PeriodSummary::Holdover& h : s.holdoverList)
        out.text(QStringLiteral("  %1 to %2   %3")
                     .arg(utcText(h.fromMs), utcText(h.toMs), durationText(h.toMs - h.fromMs)));
    // The list is capped while the count is not, so the difference is the number of holdovers left
    // out.
    if (s.holdovers > int(s.holdoverList.size()))
        out.text(QStringLiteral("  and %1 more").arg(s.holdovers - int(s.holdoverList.size())));
    out.row(QStringLiteral("Unlocks (lock lost)"), QString::number(s.unlocks));
    out.blank();
    // The tuning slope and the ageing are printed inside this branch too, so without a drift fit
    // the report leaves them out, whereas summaryCsv() still writes a measured slope.
    if (s.drift) {
        const DacDrift& d = *s.drift;
        out.row(QStringLiteral("DAC drift"),
                std::isnan(d.uncertaintyPerDay)
                    ? QStringLiteral("%1 DAC steps a day, uncertainty unknown (too few lines)")
                          .arg(d.perDay, 0, 'f', 2)
                    : QStringLiteral("%1 +/- %2 DAC steps a day")
                          .arg(d.perDay, 0, 'f', 2)
                          .arg(d.uncertaintyPerDay, 0, 'f', 2));
        out.sub(
            QString(),
            QStringLiteral("over %1 locked lines in %2 days").arg(count(d.lines)).arg(d.spanDays, 0, 'f', 2));
        out.row(
            QStringLiteral("Tuning slope"),
            s.slope
                ? QStringLiteral("%1 per DAC step, from %2 coarse DAC steps of the lines kept")
                      .arg(withUncertainty(s.slope->perStep, s.slope->uncertainty))
                      .arg(s.slope->steps)
                : QStringLiteral("not measured: %1; the device reports its sign only").arg(s.slopeMissing));
        // One test covers both optionals, because summarizePeriod() sets the ageing and its
        // uncertainty together.
        out.row(QStringLiteral("Oscillator ageing"),
                s.ageingPerDay ? QStringLiteral("%1 a day (fractional frequency the DAC makes up for)")
                                     .arg(withUncertainty(*s.ageingPerDay, *s.ageingUncertaintyPerDay))
                               : QStringLiteral("not given: it needs the DAC drift and the tuning slope"));
        out.row(QStringLiteral("DAC at the end (fitted)"), QString::number(d.dacAtEnd, 'f', 0));
        QString rail;
        if (!s.driftSignificant()) {
            rail = QStringLiteral("not estimated: the drift is not told apart from none");
        } else if (d.daysToRail) {
            // The range the drift's uncertainty leaves: a slower drift takes longer.
            const double slow = std::abs(d.perDay) - d.uncertaintyPerDay,
                         fast = std::abs(d.perDay) + d.uncertaintyPerDay;
            const double distance = std::abs(d.rail - d.dacAtEnd);
            rail = QStringLiteral("%1 (the %2 rail, %3; %4 to %5 within the drift's uncertainty)")
                       .arg(*d.daysToRail, 0, 'f', 0)
                       .arg(d.rail == 0 ? QStringLiteral("bottom") : QStringLiteral("top"))
                       .arg(d.rail)
                       .arg(distance / fast, 0, 'f', 0)
                       .arg(distance / slow, 0, 'f', 0);
        } else {
            rail = QStringLiteral("none: no drift");
        }
        out.row(QStringLiteral("Days to a DAC rail"), rail);
    } else {
        out.row(QStringLiteral("DAC drift"), QStringLiteral("not enough locked lines to fit"));
    }
    out.blank();
    if (s.meanOffsetPpb)
        out.row(QStringLiteral("Mean frequency offset"), QStringLiteral("%1 ppb (%2), over %3 locked lines")
                                                             .arg(*s.meanOffsetPpb, 0, 'f', 4)
                                                             .arg(*s.meanOffsetPpb * 1e-9, 0, 'e', 2)
                                                             .arg(count(s.offsetLines)));
    else
        out.row(QStringLiteral("Mean frequency offset"), QStringLiteral("no locked line"));
    out.row(QStringLiteral("ADEV, 16 s"), deviationText(s.adev16s, QStringLiteral("not enough data")));
    out.row(QStringLiteral("ADEV, 1 day"),
            deviationText(s.adevDay, QStringLiteral("not enough data: it needs more than two days")));
    out.blank();
    out.text(QStringLiteral(
        "How it is counted: each status line stands for the time until the next one (a window, two after a "
        "DAC step); where no line came on time, the time is no data. The DAC drift is a straight line "
        "through "
        "the "
        "DAC of the locked lines; its uncertainty allows for the DAC's slow wander. The ageing is that drift "
        "times the tuning slope. The Allan deviation (ADEV) tells how much the frequency of the locked lines "
        "varies from one averaging time to the next."));
    return out.joined();
}

// Writes one quantity per row with its unit. Fields are not quoted, so no name, value or unit may
// hold a comma, a quote or a line break. A quantity that is not known keeps its row with an empty
// value, which tells it apart from a measured zero.
QByteArray summaryCsv(const PeriodSummary& s) {
    QByteArray out = "quantity,value,unit\r\n";
    const auto row = [&out](const QByteArray& name, const QString& value, const char* unit) {
        out += name + ',' + value.toLatin1() + ',' + unit + "\r\n";
    };
    // QString::number ignores the user's locale, so the decimal sign is a point and cannot be
    // mistaken for the comma between fields.
    const auto number = [](double v, int digits = 10) { return QString::number(v, 'g', digits); };
    row("from", utcText(s.fromMs), "UTC");
    row("to", utcText(s.toMs), "UTC");
    row("status_lines", QString::number(s.lines), "");
    const char* states[] = {"locked", "unlocked", "disabled", "holdover", "unknown_state"};
    for (std::size_t i = 0; i < s.stateMs.size(); ++i) row(states[i], number(s.share(s.stateMs[i]), 6), "fraction");
    row("no_data", number(s.share(s.noDataMs), 6), "fraction");
    // Matched by position to the numeric values of TrendBreak, unlike the table in summaryText(),
    // which names each enumerator. A reordered enum would put the times under the wrong names
    // here.
    const char* reasons[] = {"no_data_outside_lines_kept", "no_data_program_not_running", "no_data_port_lost",
                             "no_data_port_not_read", "no_data_no_status_line"};
    for (std::size_t i = 0; i < s.noDataByReasonMs.size(); ++i)
        row(reasons[i], number(s.noDataByReasonMs[i] / 1000.0), "s");
    row("holdovers", QString::number(s.holdovers), "");
    row("holdover_total", number(s.holdoverTotalMs / 1000.0), "s");
    row("holdover_longest", number(s.holdoverLongestMs / 1000.0), "s");
    // Covers the listed holdovers, numbered from 1; the `holdovers` row above may give a larger
    // number.
    for (std::size_t i = 0; i < s.holdoverList.size(); ++i) {
        const QByteArray name = "holdover_" + QByteArray::number(qulonglong(i + 1));
        row(name + "_from", utcText(s.holdoverList[i].fromMs), "UTC");
        row(name + "_to", utcText(s.holdoverList[i].toMs), "UTC");
    }
    row("unlocks", QString::number(s.unlocks), "");
    // Both a missing result and a NaN become an empty value, so the text "nan" does not reach the
    // file.
    const auto optional = [&](bool has, double v) { return has && !std::isnan(v) ? number(v, 8) : QString(); };
    // The default object lets the fields be read without a test at each row; the flag passed along
    // decides whether they are written.
    const DacDrift d = s.drift.value_or(DacDrift{});
    row("dac_drift", optional(s.drift.has_value(), d.perDay), "DAC/day");
    row("dac_drift_uncertainty", optional(s.drift.has_value(), d.uncertaintyPerDay), "DAC/day");
    row("dac_drift_lines", s.drift ? QString::number(d.lines) : QString(), "");
    row("dac_at_end", optional(s.drift.has_value(), d.dacAtEnd), "DAC");
    // The same condition as in the report: a rail is given only for a drift told apart from none.
    const bool rail = d.daysToRail.has_value() && s.driftSignificant();
    row("days_to_rail", optional(rail, d.daysToRail.value_or(0)), "days");
    row("rail", rail ? QString::number(d.rail) : QString(), "DAC");
    const TuningSlope slope = s.slope.value_or(TuningSlope{});
    row("tuning_slope", optional(s.slope.has_value(), slope.perStep), "fractional/DAC");
    row("tuning_slope_uncertainty", optional(s.slope.has_value(), slope.uncertainty), "fractional/DAC");
    row("tuning_slope_steps", s.slope ? QString::number(slope.steps) : QString(), "");
    row("ageing", optional(s.ageingPerDay.has_value(), s.ageingPerDay.value_or(0)), "fractional/day");
    row("ageing_uncertainty",
        optional(s.ageingUncertaintyPerDay.has_value(), s.ageingUncertaintyPerDay.value_or(0)),
        "fractional/day");
    row("mean_offset", optional(s.meanOffsetPpb.has_value(), s.meanOffsetPpb.value_or(0) * 1e-9), "fractional");
    row("offset_lines", QString::number(s.offsetLines), "");
    // Writes the same four rows whether or not there is a point, so the set of deviation names
    // stays fixed for whoever reads the file.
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
