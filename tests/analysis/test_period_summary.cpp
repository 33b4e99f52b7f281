// The summary of a period on three synthetic days whose answer is known: two holdovers of known
// lengths, one unlock, an hour the program was not running, and a DAC that drifts at a known rate
// under a loop's correlated wander. The fitted drift lies within its stated uncertainty of the
// true one, whatever the noise drawn.
#include <QtTest>
#include <cmath>
#include <random>

#include "analysis/period_summary.h"
#include "device/report_lines.h"
#include "sim/device_model.h"

using namespace orvanel;

namespace {
constexpr qint64 kT0 = 1'800'000'000'000;
constexpr qint64 kLineMs = 16000;
constexpr qint64 kMinute = 60000, kHour = 60 * kMinute, kDay = 24 * kHour;
constexpr double kDriftPerDay = 12.5;

struct Plan {
    qint64 from, to;
    char state;
};
// Locked but for: holdover 30 min at 10:00, unlocked 10 min at 20:00 (after lock), no data
// 02:00-03:00 on day two (a restart), holdover 2 h on day three at 06:00.
const Plan kPlan[] = {{10 * kHour, 10 * kHour + 30 * kMinute, 'H'},
                      {20 * kHour, 20 * kHour + 10 * kMinute, 'U'},
                      {kDay + 2 * kHour, kDay + 3 * kHour, '-'},
                      {2 * kDay + 6 * kHour, 2 * kDay + 8 * kHour, 'H'}};

char stateAt(qint64 t) {
    for (const Plan& p : kPlan)
        if (t >= p.from && t < p.to) return p.state;
    return 'L';
}

TrendStore threeDays(unsigned seed) {
    TrendStore store(20000);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 1.5);
    double wander = 0;
    int dac = 8000, holdover = 0;
    bool restarted = false;
    for (qint64 t = 0; t < 3 * kDay; t += kLineMs) {
        const char state = stateAt(t);
        if (state == '-') {
            restarted = true;
            continue;
        }
        if (restarted) store.startRun();
        restarted = false;
        wander = 0.98 * wander + noise(random);  // the loop's wander: strongly correlated
        if (state != 'H') dac = int(std::lround(8000 + kDriftPerDay * double(t) / double(kDay) + wander));
        holdover = state == 'H' ? holdover + 1 : 0;
        const int frequency = 26624 + int(std::lround(noise(random)));
        store.append(kT0 + t, {state, dac, frequency, int(t / kLineMs) & 0xFFFF, std::min(holdover, 255)});
    }
    return store;
}
}  // namespace

class TestPeriodSummary : public QObject {
    Q_OBJECT
private slots:
    void knownDays_data();
    void knownDays();
    void driftWithinItsUncertainty();
    void partOfThePeriod();
    void noRailForADriftWithinItsUncertainty();
    void noDataByWhy();
    void emulatedDays();
};

void TestPeriodSummary::knownDays_data() {
    QTest::addColumn<unsigned>("seed");
    for (unsigned seed : {1u, 2u, 3u}) QTest::addRow("seed %u", seed) << seed;
}

void TestPeriodSummary::knownDays() {
    QFETCH(unsigned, seed);
    const TrendStore store = threeDays(seed);
    const PeriodSummary s = summarizePeriod(store, kT0, kT0 + 3 * kDay);
    QCOMPARE(s.holdovers, 2);
    QVERIFY2(std::abs(s.holdoverLongestMs - 2 * kHour) <= kLineMs, qPrintable(QString::number(s.holdoverLongestMs)));
    QVERIFY(std::abs(s.holdoverTotalMs - 150 * kMinute) <= 2 * kLineMs);
    QCOMPARE(s.unlocks, 1);
    QVERIFY(std::abs(s.noDataMs - kHour) <= kLineMs);
    QVERIFY(std::abs(s.stateMs[1] - 10 * kMinute) <= kLineMs);
    const qint64 all = s.stateMs[0] + s.stateMs[1] + s.stateMs[2] + s.stateMs[3] + s.stateMs[4] + s.noDataMs;
    QCOMPARE(all, 3 * kDay);

    QVERIFY(s.drift);
    const DacDrift& d = *s.drift;
    QVERIFY2(std::isfinite(d.uncertaintyPerDay) && d.uncertaintyPerDay > 0 && d.uncertaintyPerDay < 10,
             qPrintable(QString::number(d.uncertaintyPerDay)));
    QCOMPARE(d.rail, PeriodSummary::kDacRail);
    QVERIFY(d.daysToRail && std::abs(*d.daysToRail - (16383 - d.dacAtEnd) / d.perDay) < 1e-6);
    QVERIFY(std::abs(d.dacAtEnd - (8000 + 3 * kDriftPerDay)) < 15);

    QVERIFY(s.adev16s && s.adevDay);
    QVERIFY(s.meanOffsetPpb && std::isfinite(*s.meanOffsetPpb));
    // The printed report and the CSV say the same counts.
    const QString text = summaryText(s);
    QVERIFY(text.contains(QLatin1String("2, 2:30:")));
    QVERIFY(summaryCsv(s).contains("holdovers,2,"));
    // Each holdover is listed with its times; the hour without data is told why.
    QCOMPARE(s.holdoverList.size(), std::size_t(2));
    QVERIFY2(text.contains(QLatin1String("  2027-01-15T18:00:00Z to 2027-01-15T18:30:08Z   0:30:08")),
             qPrintable(text));
    QVERIFY(std::abs(s.noDataByReasonMs[std::size_t(TrendBreak::RunStart)] - kHour) <= kLineMs);
    QVERIFY2(text.contains(QLatin1String("  program not running")), qPrintable(text));
    // The DAC's wander here answers no frequency: no tuning slope, and the report says why.
    QVERIFY(!s.slope && !s.ageingPerDay);
    QVERIFY2(text.contains(QLatin1String("Tuning slope               not measured: no coarse DAC step")),
             qPrintable(text));
    // Every line fits the report's width: nothing to scroll sideways.
    for (const QString& line : text.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= kSummaryWidth, qPrintable(line));
}

// Over many draws of the wander, the true drift lies within one stated uncertainty at least about
// 68 % of the time and within two about 95 %: the uncertainty is not too small (as a plain
// least-squares one, blind to the residuals' correlation, would be, several times here). It may
// be wider than needed: three days of this wander leave room for a slow random walk too.
void TestPeriodSummary::driftWithinItsUncertainty() {
    constexpr int kDraws = 40;
    int withinOne = 0, withinTwo = 0;
    QStringList fits;
    for (unsigned seed = 1; seed <= kDraws; ++seed) {
        const PeriodSummary s = summarizePeriod(threeDays(seed), kT0, kT0 + 3 * kDay);
        QVERIFY(s.drift && std::isfinite(s.drift->uncertaintyPerDay));
        const double z = std::abs(s.drift->perDay - kDriftPerDay) / s.drift->uncertaintyPerDay;
        withinOne += z <= 1;
        withinTwo += z <= 2;
        fits << QStringLiteral("%1±%2").arg(s.drift->perDay, 0, 'f', 2).arg(s.drift->uncertaintyPerDay, 0, 'f', 2);
    }
    const QByteArray all = fits.join(QLatin1Char(' ')).toLatin1();
    qInfo("drift within 1 u: %d of %d, within 2 u: %d", withinOne, kDraws, withinTwo);
    QVERIFY2(withinOne >= 24, all.constData());
    QVERIFY2(withinTwo >= 34, all.constData());
}

// A DAC that does not drift, under the loop's wander: its fitted drift is within its uncertainty
// of none, and no day is given for a rail that such a drift would never be seen to reach.
void TestPeriodSummary::noRailForADriftWithinItsUncertainty() {
    TrendStore store(20000);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1.5);
    double wander = 0;
    for (qint64 t = 0; t < kDay; t += kLineMs) {
        wander = 0.999 * wander + noise(random);
        store.append(kT0 + t, {'L', int(std::lround(8000 + wander)), 26624, int(t / kLineMs), 0});
    }
    const PeriodSummary s = summarizePeriod(store, kT0, kT0 + kDay);
    QVERIFY(s.drift && s.drift->daysToRail);
    QVERIFY2(!s.driftSignificant(),
             qPrintable(QStringLiteral("%1 +/- %2").arg(s.drift->perDay).arg(s.drift->uncertaintyPerDay)));
    const QString text = summaryText(s);
    QVERIFY2(text.contains(QLatin1String(
                 "Days to a DAC rail         not estimated: the drift is not told apart from none")),
             qPrintable(text));
    QVERIFY(summaryCsv(s).contains("days_to_rail,,days"));
}

// The time without data, by why: a port loss, the monitor closed and a silence, each its own.
void TestPeriodSummary::noDataByWhy() {
    TrendStore store(100);
    int stamp = 0;
    qint64 t = 0;
    const auto line = [&](qint64 after, int step = 1) {
        t += after;
        stamp += step;
        store.append(kT0 + t, {'L', 8000, 26624, stamp, 0});
    };
    line(0);
    line(kLineMs);
    store.markGap(TrendBreak::PortLost);
    line(60000, 4);  // 60 s: 44 s without data after the line's own window
    line(kLineMs);
    store.markGap(TrendBreak::NotRead);
    line(120000, 8);
    line(kLineMs);
    line(90000, 6);  // a silence of 90 s
    const PeriodSummary s = summarizePeriod(store, kT0, kT0 + t + kLineMs);
    QCOMPARE(s.noDataByReasonMs[std::size_t(TrendBreak::PortLost)], 60000 - kLineMs);
    QCOMPARE(s.noDataByReasonMs[std::size_t(TrendBreak::NotRead)], 120000 - kLineMs);
    QCOMPARE(s.noDataByReasonMs[std::size_t(TrendBreak::NoLine)], 90000 - kLineMs);
    QCOMPARE(s.noDataMs, 270000 - 3 * kLineMs);
    const QString text = summaryText(s);
    for (const char* why : {"  port lost ", "  port not read ", "  no status line came "})
        QVERIFY2(text.contains(QLatin1String(why)), qPrintable(text));
}

// A period that starts inside a holdover counts it, with only its part in the period; one day is
// too short for the one-day deviation.
void TestPeriodSummary::partOfThePeriod() {
    const TrendStore store = threeDays(1);
    const qint64 from = kT0 + 2 * kDay + 7 * kHour;
    const PeriodSummary s = summarizePeriod(store, from, from + kDay);
    QCOMPARE(s.holdovers, 1);
    QVERIFY(std::abs(s.holdoverLongestMs - kHour) <= kLineMs);
    QCOMPARE(s.unlocks, 0);
    QVERIFY(s.adev16s);
    QVERIFY(!s.adevDay);
}

// Three days of the emulator's model with a known drift and two losses of the reference: the
// holdovers as long as the reference was away, and the DAC's drift as the loop must follow it,
// mostly within its stated uncertainty although the DAC follows the oscillator's random walk
// (which a lag-1 correlation alone takes for white noise: it states about a tenth of the true
// uncertainty, and a quarter of these draws come within two). The walk's diffusion, estimated
// from one three-day record, is itself uncertain, so a draw may still be understated.
void TestPeriodSummary::emulatedDays() {
    constexpr int kDraws = 12;
    constexpr double kSlope = sim::DeviceModel::kCountsPerDacStep / 160e6;  // fractional, a DAC step
    constexpr double kAgeing = 0.05 * 24 / 160e6;                           // fractional, a day
    int withinOne = 0, withinTwo = 0, ageingWithinTwo = 0;
    QStringList fits, slopes;
    for (unsigned seed = 1; seed <= kDraws; ++seed) {
        sim::OscillatorConfig oscillator;
        oscillator.seed = seed;
        oscillator.drift = 0.05;  // counts per window, per hour
        oscillator.wander = 0.002;
        sim::DeviceModel model(oscillator);
        // The loop holds the count at nominal: the DAC moves against the drift, 1/16 count a step.
        const double expectedPerDay = -oscillator.drift * 24 / sim::DeviceModel::kCountsPerDacStep;
        TrendStore store(20000);
        constexpr int kWindows = 3 * 5400;
        const int losses[][2] = {{5400, 5400 + 225}, {9000, 9000 + 450}};  // 1 h and 2 h
        for (int w = 1; w <= kWindows; ++w) {
            for (const auto& loss : losses) {
                if (w == loss[0]) model.setReference(false);
                if (w == loss[1]) model.setReference(true);
            }
            for (const auto& emitted : model.advanceTo(w * sim::DeviceModel::kWindowSeconds + 0.5)) {
                const StatusLine line(emitted.bytes);
                store.append(kT0 + qint64(emitted.time * 1000),
                             {line.fllState(), line.dacValue(), line.sampledFrequency(), line.timestamp(),
                              line.holdoverCounter()});
            }
        }
        // From the first day's second half: the loop has long locked.
        const PeriodSummary s = summarizePeriod(store, kT0 + kDay / 2, kT0 + 3 * kDay);
        QCOMPARE(s.holdovers, 2);
        QVERIFY2(std::abs(s.holdoverLongestMs - 2 * kHour) <= 2 * kLineMs, qPrintable(QString::number(s.holdoverLongestMs)));
        QVERIFY2(std::abs(s.holdoverTotalMs - 3 * kHour) <= 4 * kLineMs, qPrintable(QString::number(s.holdoverTotalMs)));
        QVERIFY(s.drift && std::isfinite(s.drift->uncertaintyPerDay));
        QCOMPARE(s.drift->rail, 0);
        const double z = std::abs(s.drift->perDay - expectedPerDay) / s.drift->uncertaintyPerDay;
        withinOne += z <= 1;
        withinTwo += z <= 2;
        fits << QStringLiteral("%1±%2").arg(s.drift->perDay, 0, 'f', 2).arg(s.drift->uncertaintyPerDay, 0, 'f', 2);
        QVERIFY2(s.drift->uncertaintyPerDay < 0.2 * std::abs(expectedPerDay), qPrintable(fits.last()));
        // The tuning slope from the coarse steps of the loop's start: the model's 1/16 count a step.
        QVERIFY2(s.slope, qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(s.slopeMissing)));
        slopes << QStringLiteral("%1±%2")
                      .arg(s.slope->perStep * 160e6 * 16, 0, 'f', 3)
                      .arg(s.slope->uncertainty * 160e6 * 16, 0, 'f', 3);
        QVERIFY2(std::abs(s.slope->perStep - kSlope) <= 3 * s.slope->uncertainty, qPrintable(slopes.last()));
        // The ageing the DAC makes up for: the model's drift, 0.05 count a window an hour.
        QVERIFY(s.ageingPerDay && s.ageingUncertaintyPerDay);
        const double zAgeing = std::abs(*s.ageingPerDay - kAgeing) / *s.ageingUncertaintyPerDay;
        ageingWithinTwo += zAgeing <= 2;
        QVERIFY2(summaryText(s).contains(QLatin1String("Oscillator ageing          ")),
                 qPrintable(summaryText(s)));
    }
    qInfo("tuning slope in 1/16 count a step: %s; ageing within 2 u: %d of %d", qPrintable(slopes.join(' ')),
          ageingWithinTwo, kDraws);
    QVERIFY(ageingWithinTwo >= kDraws * 3 / 4);
    qInfo("expected %.2f per day; fitted %s; within 1 u: %d of %d, within 2 u: %d", -0.05 * 24 * 16,
          qPrintable(fits.join(QLatin1Char(' '))), withinOne, kDraws, withinTwo);
    QVERIFY(withinOne >= kDraws / 2);
    QVERIFY(withinTwo >= kDraws * 3 / 4);
}

QTEST_GUILESS_MAIN(TestPeriodSummary)
#include "test_period_summary.moc"
