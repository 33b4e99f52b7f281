// Stability statistics against published reference values, and their behaviour at gaps, limits
// and noise types.
#include <QtTest>

#include <cmath>
#include <map>
#include <random>

#include "analysis/stability.h"
#include "power_law_noise.h"

using namespace orvanel::analysis;

Q_DECLARE_METATYPE(Statistic)
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

const std::vector<double> kNine{892, 809, 823, 798, 671, 644, 883, 903, 677};

// The published set starts with the seed itself: y(0) = 1234567890 / (2^31 - 1).
std::vector<double> thousandPoints() {
    std::vector<double> y;
    std::uint64_t n = 1234567890;
    for (int i = 0; i < 1000; ++i) {
        y.push_back(static_cast<double>(n) / 2147483647.0);
        n = 16807 * n % 2147483647;
    }
    return y;
}

double relativeError(double got, double want) {
    return std::fabs(got - want) / std::fabs(want);
}

// Power-law noise as fractional frequency: white FM, its running sum (random walk FM) or its
// first difference (white PM).
std::vector<double> noise(int alpha, int size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal;
    std::vector<double> white(static_cast<std::size_t>(size) + 1);
    for (double& v : white) v = normal(random);
    std::vector<double> y(static_cast<std::size_t>(size));
    double walk = 0;
    for (int i = 0; i < size; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (alpha == 0) y[k] = white[k];
        if (alpha == 2) y[k] = white[k + 1] - white[k];
        if (alpha == -2) y[k] = walk += white[k];
    }
    return y;
}

}  // namespace

class TestStability : public QObject {
    Q_OBJECT
private slots:
    void nbsNinePoints_data();
    void nbsNinePoints();
    void nbsThousandPoints();
    void largestFactorsAndSpacings();
    void gapsAreLeftOutOfEveryAverage();
    void sharedPassAgreesWithEachStatistic();
    void noiseIdentification_data();
    void noiseIdentification();
    void confidenceBounds();
    void edfOfEveryModel_data();
    void edfOfEveryModel();
    void namesAndCancel();
    void publishedPhaseRows_data();
    void publishedPhaseRows();
    void theo1();
    void boundsArePinned();
    void anAverageNeedsHalfItsValues();
    void noiseTypeWhereFewAveragesRemain();
    void poolHandsBackExceptions();
    void driftAndDynamicDeviation();
    void longRecordsAgainstDirectComputation_data();
    void longRecordsAgainstDirectComputation();
    void phaseRamp();
    void theo1BiasOnLongRecords();
    void shortGapsFilledLongGapsNeverBridged();
    void deadTimeMarks();
    void boundsThatCannotBeComputedAreAbsent();
    void gapStudyOnTheDevicesPattern_data();
    void gapStudyOnTheDevicesPattern();
};

void TestStability::nbsNinePoints_data() {
    QTest::addColumn<Statistic>("statistic");
    QTest::addColumn<double>("tau1");
    QTest::addColumn<double>("tau2");
    QTest::newRow("adev") << Statistic::Adev << 91.22945 << 115.8082;
    QTest::newRow("oadev") << Statistic::Oadev << 91.22945 << 85.95287;
    QTest::newRow("mdev") << Statistic::Mdev << 91.22945 << 74.78849;
    QTest::newRow("totdev") << Statistic::Totdev << 91.22945 << 93.90379;
    QTest::newRow("hdev") << Statistic::Hdev << 70.80608 << 116.7980;
    QTest::newRow("ohdev") << Statistic::Ohdev << 70.80607 << 85.61487;
    QTest::newRow("tdev") << Statistic::Tdev << 52.67135 << 86.35831;
}

void TestStability::nbsNinePoints() {
    QFETCH(Statistic, statistic);
    QFETCH(double, tau1);
    QFETCH(double, tau2);
    const StabilityAnalysis analysis(kNine, 1.0);
    const auto one = analysis.compute(statistic, 1);
    const auto two = analysis.compute(statistic, 2);
    QVERIFY(one && two);
    qInfo("%s: relative errors %.2e at tau 1, %.2e at tau 2", qPrintable(statisticName(statistic)),
          relativeError(one->sigma, tau1), relativeError(two->sigma, tau2));
    QVERIFY(relativeError(one->sigma, tau1) < 1e-6);
    QVERIFY(relativeError(two->sigma, tau2) < 1e-6);
    QCOMPARE(one->tau, 1.0);
    QCOMPARE(two->tau, 2.0);
    QVERIFY(one->sigmaMin < one->sigma && one->sigma < one->sigmaMax);
}

void TestStability::nbsThousandPoints() {
    const auto y = thousandPoints();
    const StabilityAnalysis analysis(y, 1.0);
    const std::pair<int, double> reference[] = {{1, 2.922319e-01}, {10, 9.965736e-02}, {100, 3.897804e-02}};
    for (const auto& [af, adev] : reference) {
        const auto p = analysis.compute(Statistic::Adev, af);
        QVERIFY(p);
        qInfo("adev at %d: %.7e, relative error %.2e (reference rounded to 7 digits)", af, p->sigma,
              relativeError(p->sigma, adev));
        QVERIFY(relativeError(p->sigma, adev) < 1e-6);
        QCOMPARE(p->n, 1000 / af - 1);
    }
}

void TestStability::largestFactorsAndSpacings() {
    // Nine values: the Allan and total deviations reach 4, the others 3.
    QCOMPARE(maxAveragingFactor(Statistic::Adev, 9), 4);
    QCOMPARE(maxAveragingFactor(Statistic::Totdev, 9), 4);
    QCOMPARE(maxAveragingFactor(Statistic::Mdev, 9), 3);
    QCOMPARE(maxAveragingFactor(Statistic::Hdev, 9), 3);
    const StabilityAnalysis analysis(kNine, 1.0);
    QVERIFY(analysis.compute(Statistic::Oadev, 4));
    QCOMPARE(analysis.compute(Statistic::Oadev, 4)->n, 2);
    QVERIFY(!analysis.compute(Statistic::Oadev, 5));
    QCOMPARE(analysis.compute(Statistic::Mdev, 3)->n, 2);
    QVERIFY(!analysis.compute(Statistic::Mdev, 4));
    QCOMPARE(analysis.compute(Statistic::Ohdev, 3)->n, 1);
    QCOMPARE(analysis.compute(Statistic::Hdev, 3)->n, 1);
    QCOMPARE(analysis.compute(Statistic::Totdev, 4)->n, 8);
    QVERIFY(!analysis.compute(Statistic::Hdev, 4));

    QCOMPARE(averagingFactors(TauSpacing::Octave, 9), (std::vector<std::int64_t>{1, 2, 4, 8}));
    QCOMPARE(averagingFactors(TauSpacing::Decade, 450),
             (std::vector<std::int64_t>{1, 2, 4, 10, 20, 40, 100, 200, 400}));
    QCOMPARE(averagingFactors(TauSpacing::All, 3), (std::vector<std::int64_t>{1, 2, 3}));

    // Ten million-scale values with a large offset keep their digits (the mean is taken out).
    std::vector<double> offset(kNine);
    for (double& v : offset) v += 1e7;
    QVERIFY(relativeError(StabilityAnalysis(offset, 1.0).compute(Statistic::Mdev, 2)->sigma, 74.78849) <
            1e-6);
}

void TestStability::gapsAreLeftOutOfEveryAverage() {
    const double gap = std::nan("");
    // A gap in the middle of the nine values: at factor 1 the two differences that touch it are
    // skipped, at factor 2 its block is averaged over the one value left.
    std::vector<double> y(kNine);
    y[4] = gap;
    const StabilityAnalysis analysis(y, 1.0);
    QCOMPARE(analysis.gapCount(), 1);
    const auto adev1 = analysis.deviation(Statistic::Adev, 1);
    QCOMPARE(adev1.n, 6);
    const double d1[] = {809 - 892, 823 - 809, 798 - 823, 883 - 644, 903 - 883, 677 - 903};
    double sum = 0;
    for (double d : d1) sum += d * d;
    QVERIFY(relativeError(adev1.sigma, std::sqrt(sum / 12)) < 1e-12);
    const auto adev2 = analysis.deviation(Statistic::Adev, 2);
    const double blocks[] = {(892 + 809) / 2.0, (823 + 798) / 2.0, 644, (883 + 903) / 2.0};
    sum = 0;
    for (int k = 0; k < 3; ++k) sum += (blocks[k + 1] - blocks[k]) * (blocks[k + 1] - blocks[k]);
    QCOMPARE(adev2.n, 3);
    QVERIFY(relativeError(adev2.sigma, std::sqrt(sum / 6)) < 1e-12);

    // A series that is all gaps but one value gives nothing, and no statistic crashes on it.
    const std::vector<double> lonely{gap, gap, 5, gap, gap, gap};
    const StabilityAnalysis sparse(lonely, 1.0);
    for (Statistic s : kDefaultStatistics)
        for (std::int64_t m = 1; m <= 3; ++m) QVERIFY(!sparse.compute(s, m));

    // Without gaps the checked path and the fast path agree: one gap at the very end that no
    // difference reaches at factor 1 of the overlapping deviation changes only its count.
    std::vector<double> longer = thousandPoints();
    const StabilityAnalysis whole(longer, 1.0);
    longer.push_back(gap);
    const StabilityAnalysis withGap(longer, 1.0);
    for (Statistic s : kDefaultStatistics) {
        const auto a = whole.deviation(s, 1), b = withGap.deviation(s, 1);
        QVERIFY2(relativeError(a.sigma, b.sigma) < 1e-3, qPrintable(statisticName(s)));
    }
}

void TestStability::sharedPassAgreesWithEachStatistic() {
    // All statistics at once share one pass over the data; one at a time each has its own.
    std::vector<double> y = noise(-2, 3000, 3);
    for (std::size_t i = 0; i < y.size(); i += 7) y[i] = std::nan("");  // gaps, as after adjustments
    for (std::size_t i = 1000; i < 1300; ++i) y[i] = std::nan("");      // and a holdover
    for (bool gaps : {false, true}) {
        const std::vector<double> data = gaps ? y : noise(0, 3000, 4);
        const StabilityAnalysis analysis(data, 16.0);
        const std::vector<Statistic> all(std::begin(kDefaultStatistics), std::end(kDefaultStatistics));
        const auto points = analysis.compute(all, {1, 2, 3, 5, 64, 999, 1000, 1001, 1500});
        QVERIFY(points.size() > 40);
        for (const auto& p : points) {
            const auto single = analysis.deviation(p.statistic, p.af);
            const QString where = statisticName(p.statistic) + QString::number(p.af);
            QCOMPARE(p.n, single.n);
            QVERIFY2(relativeError(p.sigma, single.sigma) < 1e-9, qPrintable(where));
            QCOMPARE(p.tau, 16.0 * p.af);
        }
    }
}

void TestStability::noiseIdentification_data() {
    QTest::addColumn<int>("alpha");
    QTest::newRow("white PM") << 2;
    QTest::newRow("white FM") << 0;
    QTest::newRow("random walk FM") << -2;
}

void TestStability::noiseIdentification() {
    QFETCH(int, alpha);
    const auto y = noise(alpha, 20000, 7);
    const StabilityAnalysis analysis(y, 1.0);
    // By the autocorrelation (many averages) and by the variance ratio (fewer than 30).
    for (std::int64_t m : {1, 4, 16, 64}) QCOMPARE(analysis.identifyNoise(m, false), alpha);
    QCOMPARE(analysis.identifyNoise(1, true), alpha);
    const int byRatio = analysis.identifyNoise(2000, false, 99);
    QVERIFY2(std::abs(byRatio - alpha) <= 1 || (alpha == 2 && byRatio >= 1),
             qPrintable(QString::number(byRatio)));
    QCOMPARE(StabilityAnalysis(std::vector<double>(3, 1.0), 1.0).identifyNoise(1, false, 99), 99);
}

// The equivalent degrees of freedom of every model, against values known apart from the code:
// the published coefficients of the totals (b T/tau - c for TOTDEV, MTOT and TTOT, (N/m) / (b0 +
// b1 m/N) for HTOT) and Theo1's published formulas, worked out by hand for N = 1000 and m = 10;
// for the variances of differences, the cases whose summands are a moving average of independent
// values (white FM at factor 1, white PM), where the edf is M / (1 + 2 sum (1 - k/M) rho_k^2)
// exactly; and the classic closed forms for the overlapping ADEV, which the algorithm approaches.
void TestStability::edfOfEveryModel_data() {
    QTest::addColumn<Statistic>("statistic");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<qint64>("af");
    QTest::addColumn<qint64>("points");
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("tolerance");  // relative
    constexpr qint64 N = 1000;
    // TOTDEV: T/tau = (points + 1)/m = 100.
    QTest::newRow("totdev white FM") << Statistic::Totdev << 0 << qint64(10) << qint64(999) << 1.50 * 100
                                     << 1e-12;
    QTest::newRow("totdev flicker FM")
        << Statistic::Totdev << -1 << qint64(10) << qint64(999) << 1.17 * 100 - 0.22 << 1e-12;
    QTest::newRow("totdev random walk FM")
        << Statistic::Totdev << -2 << qint64(10) << qint64(999) << 0.93 * 100 - 0.36 << 1e-12;
    // MTOT and TTOT: T/tau = N/m = 100.
    const std::pair<const char*, std::pair<int, double>> mtot[] = {
        {"white PM", {2, 1.90 * 100 - 2.10}},
        {"flicker PM", {1, 1.20 * 100 - 1.40}},
        {"white FM", {0, 1.10 * 100 - 1.20}},
        {"flicker FM", {-1, 0.85 * 100 - 0.50}},
        {"random walk FM", {-2, 0.75 * 100 - 0.31}}};
    for (const auto& [noise, row] : mtot) {
        QTest::addRow("mtot %s", noise)
            << Statistic::Mtot << row.first << qint64(10) << N << row.second << 1e-12;
        QTest::addRow("ttot %s", noise)
            << Statistic::Ttot << row.first << qint64(10) << N << row.second << 1e-12;
    }
    // HTOT of the frequency noises: m/N = 0.01.
    QTest::newRow("htot white FM") << Statistic::Htot << 0 << qint64(10) << N << 100 / (0.559 + 1.004 * 0.01)
                                   << 1e-12;
    QTest::newRow("htot flicker FM") << Statistic::Htot << -1 << qint64(10) << N
                                     << 100 / (0.868 + 1.140 * 0.01) << 1e-12;
    QTest::newRow("htot random walk FM")
        << Statistic::Htot << -2 << qint64(10) << N << 100 / (0.938 + 1.696 * 0.01) << 1e-12;
    // Theo1 at m = 10 (r = 7.5) of 1001 phase values.
    QTest::newRow("theo1 white PM") << Statistic::Theo1 << 2 << qint64(10) << N << 746.1385463848346 << 1e-12;
    QTest::newRow("theo1 flicker PM")
        << Statistic::Theo1 << 1 << qint64(10) << N << 693.7003770753257 << 1e-12;
    QTest::newRow("theo1 white FM") << Statistic::Theo1 << 0 << qint64(10) << N << 434.26965795555077
                                    << 1e-12;
    QTest::newRow("theo1 flicker FM")
        << Statistic::Theo1 << -1 << qint64(10) << N << 264.1895147346907 << 1e-12;
    QTest::newRow("theo1 random walk FM")
        << Statistic::Theo1 << -2 << qint64(10) << N << 199.63234819529447 << 1e-12;
    // Moving averages: M summands, correlations rho at the lags of one factor apart.
    const auto movingAverage = [](double M, std::initializer_list<double> rho, double lag) {
        double sum = 1;
        double k = lag;
        for (double r : rho) {
            sum += 2 * (1 - k / M) * r * r;
            k += lag;
        }
        return M / sum;
    };
    constexpr double M = 979;
    QTest::newRow("adev white FM at 1")
        << Statistic::Adev << 0 << qint64(1) << qint64(M) << movingAverage(M, {-1.0 / 2}, 1) << 1e-12;
    QTest::newRow("adev white PM at 10") << Statistic::Adev << 2 << qint64(10) << qint64(M)
                                         << movingAverage(M, {-2.0 / 3, 1.0 / 6}, 1) << 1e-12;
    QTest::newRow("oadev white PM at 10") << Statistic::Oadev << 2 << qint64(10) << qint64(M)
                                          << movingAverage(M, {-2.0 / 3, 1.0 / 6}, 10) << 1e-12;
    QTest::newRow("hdev white FM at 1") << Statistic::Hdev << 0 << qint64(1) << qint64(M)
                                        << movingAverage(M, {-2.0 / 3, 1.0 / 6}, 1) << 1e-12;
    QTest::newRow("ohdev white PM at 10") << Statistic::Ohdev << 2 << qint64(10) << qint64(M)
                                          << movingAverage(M, {-15.0 / 20, 6.0 / 20, -1.0 / 20}, 10) << 1e-12;
    // The classic closed forms of the overlapping ADEV for N phase values (the published
    // approximations that the general algorithm refines): white PM within 2.3 %, flicker FM 4.8 %,
    // random walk FM 6.2 %.
    const double n = 1001, m = 10;
    QTest::newRow("oadev white PM, classic") << Statistic::Oadev << 2 << qint64(m) << qint64(n - 2 * m)
                                             << (n + 1) * (n - 2 * m) / (2 * (n - m)) << 0.05;
    QTest::newRow("oadev flicker FM, classic") << Statistic::Oadev << -1 << qint64(m) << qint64(n - 2 * m)
                                               << 5 * n * n / (4 * m * (n + 3 * m)) << 0.10;
    QTest::newRow("oadev random walk FM, classic")
        << Statistic::Oadev << -2 << qint64(m) << qint64(n - 2 * m)
        << (n - 2) / m * ((n - 1) * (n - 1) - 3 * m * (n - 1) + 4 * m * m) / ((n - 3) * (n - 3)) << 0.10;
}

void TestStability::edfOfEveryModel() {
    QFETCH(Statistic, statistic);
    QFETCH(int, alpha);
    QFETCH(qint64, af);
    QFETCH(qint64, points);
    QFETCH(double, expected);
    QFETCH(double, tolerance);
    const double edf = equivalentDegreesOfFreedom(statistic, alpha, af, points, 1000);
    qInfo("edf %.10g, expected %.10g: relative error %.2e", edf, expected, relativeError(edf, expected));
    QVERIFY2(relativeError(edf, expected) <= tolerance, qPrintable(QString::number(edf, 'g', 12)));
}

void TestStability::confidenceBounds() {
    QVERIFY(relativeError(chiSquaredQuantile(0.5, 2), 2 * std::log(2.0)) < 1e-10);
    QVERIFY(relativeError(chiSquaredQuantile(0.95, 10), 18.307038053) < 1e-8);
    // One degree of freedom: P(x) = erf(sqrt(x / 2)).
    QVERIFY(std::fabs(std::erf(std::sqrt(chiSquaredQuantile(0.1585, 1) / 2)) - 0.1585) < 1e-12);
    QVERIFY(std::fabs(std::erf(std::sqrt(chiSquaredQuantile(0.8415, 1) / 2)) - 0.8415) < 1e-12);

    // White FM, overlapping ADEV: the edf is close to the classic closed form
    // (3(N-1)/(2m) - 2(N-2)/N) 4m^2/(4m^2+5) for N phase values.
    for (std::int64_t m : {1, 10, 100}) {
        const double N = 1001;
        const double classic = (3 * (N - 1) / (2.0 * m) - 2 * (N - 2) / N) * 4.0 * m * m / (4.0 * m * m + 5);
        const double edf = equivalentDegreesOfFreedom(Statistic::Oadev, 0, m, 1001 - 2 * m, 1000);
        QVERIFY2(relativeError(edf, classic) < 0.05,
                 qPrintable(QString("m %1: %2 vs %3").arg(m).arg(edf).arg(classic)));
    }
    // Non-overlapping ADEV with white FM: its differences are correlated, so fewer dof than terms.
    const double edf = equivalentDegreesOfFreedom(Statistic::Adev, 0, 1, 999, 1000);
    QVERIFY(edf > 600 && edf < 999);

    // Wider bounds with fewer points; the 68.3 % interval brackets the deviation.
    const StabilityAnalysis analysis(thousandPoints(), 1.0);
    const auto narrow = analysis.compute(Statistic::Oadev, 1), wide = analysis.compute(Statistic::Oadev, 100);
    QVERIFY(narrow->sigmaMax / narrow->sigmaMin < wide->sigmaMax / wide->sigmaMin);
    QVERIFY(wide->sigmaMin < wide->sigma && wide->sigma < wide->sigmaMax);
    for (const auto& p : analysis.compute({kDefaultStatistics, std::end(kDefaultStatistics)},
                                          averagingFactors(TauSpacing::Octave, 500))) {
        QVERIFY2(p.edf > 0 && std::isfinite(p.sigmaMin) && std::isfinite(p.sigmaMax),
                 qPrintable(statisticName(p.statistic) + QString::number(p.af)));
        QVERIFY(p.sigmaMin <= p.sigma && p.sigma <= p.sigmaMax);
    }
}

void TestStability::namesAndCancel() {
    for (Statistic s : kEveryStatistic)
        QCOMPARE(statisticFromName(statisticName(s)), std::optional<Statistic>(s));
    QVERIFY(!statisticFromName(u"allan"));

    const StabilityAnalysis analysis(thousandPoints(), 1.0);
    std::atomic<bool> cancelled{false};
    std::int64_t reports = 0;
    ProgressHook hook;
    hook.cancelled = &cancelled;
    hook.report = [&](std::int64_t done, std::int64_t) {
        ++reports;
        if (done == 3) cancelled = true;
    };
    // One thread takes the largest factors first: three are done when the flag is seen.
    const auto points = analysis.compute({Statistic::Adev}, {1, 2, 4, 8, 16}, hook, 1);
    QCOMPARE(reports, 3);
    QCOMPARE(points.size(), std::size_t{3});
    QCOMPARE(points.front().af, 4);
}

// The 1000-point set as phase (x(0) = 0 and its running sum, tau0 = 1 s), as published for the
// total and time interval error statistics; five significant digits. The published MTIE and TIE
// rms are of the phase with the set's mean frequency taken out (MTIE at 1 is the largest |y - mean|,
// TIE rms at 1 their rms, about 1/sqrt(12)): computed so, with the offset removed.
void TestStability::publishedPhaseRows_data() {
    QTest::addColumn<Statistic>("statistic");
    QTest::addColumn<int>("af");
    QTest::addColumn<double>("sigma");
    QTest::addColumn<int>("n");  // 0: not published
    QTest::newRow("mtotdev 1") << Statistic::Mtot << 1 << 2.0664e-01 << 999;
    QTest::newRow("mtotdev 2") << Statistic::Mtot << 2 << 1.4337e-01 << 996;
    QTest::newRow("mtotdev 4") << Statistic::Mtot << 4 << 9.4613e-02 << 990;
    QTest::newRow("ttotdev 1") << Statistic::Ttot << 1 << 1.1930e-01 << 0;
    QTest::newRow("ttotdev 2") << Statistic::Ttot << 2 << 1.6555e-01 << 0;
    QTest::newRow("htotdev 1") << Statistic::Htot << 1 << 2.9439e-01 << 0;
    QTest::newRow("htotdev 2") << Statistic::Htot << 2 << 2.0297e-01 << 0;  // bias-corrected, white FM
    QTest::newRow("tierms 1") << Statistic::Tierms << 1 << 2.8832e-01 << 1000;
    QTest::newRow("tierms 2") << Statistic::Tierms << 2 << 4.0240e-01 << 999;
    QTest::newRow("mtie 1") << Statistic::Mtie << 1 << 5.0597e-01 << 0;
    QTest::newRow("mtie 3") << Statistic::Mtie << 3 << 1.2984e+00 << 0;
    QTest::newRow("mtie 7") << Statistic::Mtie << 7 << 2.2922e+00 << 0;
    QTest::newRow("theo1 10") << Statistic::Theo1 << 10 << 8.3520e-02 << 0;  // bias removed
    QTest::newRow("theo1 12") << Statistic::Theo1 << 12 << 7.6196e-02 << 0;
}

void TestStability::publishedPhaseRows() {
    QFETCH(Statistic, statistic);
    QFETCH(int, af);
    QFETCH(double, sigma);
    QFETCH(int, n);
    StabilityAnalysis analysis(thousandPoints(), 1.0, DataForm::Phase);
    analysis.setTimeErrorOffsetRemoved(true);
    // Through the pool, as the command computes them, and alone.
    const auto points = analysis.compute({statistic, Statistic::Oadev}, {1, 2, 3, 4, 7, 10, 12});
    const auto it = std::find_if(points.begin(), points.end(),
                                 [&](const StabilityPoint& p) { return p.statistic == statistic && p.af == af; });
    QVERIFY(it != points.end());
    qInfo("%s at %d: %.5e, relative error %.2e", qPrintable(statisticName(statistic)), af, it->sigma,
          relativeError(it->sigma, sigma));
    QVERIFY(relativeError(it->sigma, sigma) < 5e-5);
    if (n) QCOMPARE(it->n, n);
    QCOMPARE(it->alpha, 0);  // white FM
    QCOMPARE(hasBounds(statistic), !std::isnan(it->sigmaMin));
    if (hasBounds(statistic)) QVERIFY(it->sigmaMin < it->sigma && it->sigma < it->sigmaMax);
    const auto alone = analysis.compute(statistic, af);
    QVERIFY(alone && relativeError(alone->sigma, it->sigma) < 1e-12);
}

void TestStability::theo1() {
    // The definition itself on a small record, term by term, and its bias against the Allan
    // variance, the mean of Avar(9 + 3i) / Theo1(12 + 4i) for i up to floor(61 / 6) - 3 = 7.
    const std::vector<double> y = noise(0, 60, 11);
    std::vector<double> x{0};
    double mean = 0;
    for (double v : y) mean += v / y.size();
    for (double v : y) x.push_back(x.back() + (v - mean) * 2.0);  // tau0 = 2 s
    const int N = static_cast<int>(x.size());
    auto definition = [&](int m) {
        double sum = 0;
        for (int i = 0; i + m < N; ++i)
            for (int d = 0; d < m / 2; ++d) {
                const double v = (x[i] - x[i - d + m / 2]) + (x[i + m] - x[i + d + m / 2]);
                sum += v * v / (m / 2 - d);
            }
        return sum / (0.75 * (N - m) * std::pow(m * 2.0, 2));
    };
    const StabilityAnalysis analysis(y, 2.0);
    double bias = 0;
    for (int i = 0; i <= 7; ++i)
        bias += std::pow(analysis.deviation(Statistic::Oadev, 9 + 3 * i).sigma, 2) / definition(12 + 4 * i);
    bias /= 8;
    QVERIFY(relativeError(analysis.theo1Bias(), bias) < 1e-12);
    const int m = 12;
    QVERIFY(relativeError(analysis.deviation(Statistic::Theo1, m).sigma, std::sqrt(definition(m))) < 1e-12);
    const auto p = analysis.compute(Statistic::Theo1, m);
    QVERIFY(p);
    QVERIFY(relativeError(p->sigma, std::sqrt(definition(m) * bias)) < 1e-12);
    QCOMPARE(p->tau, 0.75 * m * 2.0);
    QCOMPARE(p->n, N - m);
    QVERIFY(!analysis.compute(Statistic::Theo1, 8) && !analysis.compute(Statistic::Theo1, 13));
    // Too short for a bias term (17 phase values): nothing to take out.
    QCOMPARE(StabilityAnalysis(noise(0, 16, 1), 1.0).theo1Bias(), 1.0);

    // White FM: Theo1 at m is the Allan deviation at 0.75 m, and its bias is 1, in expectation;
    // the bias of one record scatters widely (its terms reach half the record).
    const StabilityAnalysis white(noise(0, 20000, 5), 1.0);
    QVERIFY(relativeError(white.deviation(Statistic::Theo1, 40).sigma, white.compute(Statistic::Oadev, 30)->sigma) <
            0.05);
    double biases = 0;
    const int records = 24;
    for (int r = 0; r < records; ++r) biases += StabilityAnalysis(noise(0, 1000, 100 + r), 1.0).theo1Bias();
    qInfo("Theo1 bias of white FM, mean of %d records: %.3f", records, biases / records);
    QVERIFY(std::fabs(biases / records - 1) < 0.2);

    // All terms while they cost little; on a long record every s-th, evenly, from the middle of
    // each stride, at least 8.
    const auto terms = analysis.theo1BiasTerms();
    QCOMPARE(terms, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(StabilityAnalysis(thousandPoints(), 1.0).theo1BiasTerms().size(), std::size_t{164});
    const auto sparse = StabilityAnalysis(std::vector<double>(200000, 0.0), 1.0).theo1BiasTerms();
    QVERIFY(sparse.size() >= 8 && sparse.size() < 1000);
    const std::int64_t step = sparse[1] - sparse[0];
    QCOMPARE(sparse.front(), step / 2);
    for (std::size_t i = 1; i < sparse.size(); ++i) QCOMPARE(sparse[i] - sparse[i - 1], step);
    QVERIFY(sparse.back() + step > 200001 / 6 - 3);
}

void TestStability::boundsArePinned() {
    // TOTDEV of white FM has edf 1.5 N/m exactly; its 68.3 % bounds are those of the chi-squared
    // quantiles at 15.85 % and 84.15 % (Wilson-Hilferty, good to 1e-5 at this edf).
    const StabilityAnalysis analysis(thousandPoints(), 1.0, DataForm::Phase);
    const auto p = analysis.compute(Statistic::Totdev, 4);
    QVERIFY(p);
    QCOMPARE(p->alpha, 0);
    QVERIFY(relativeError(p->edf, 1.5 * 1000 / 4) < 1e-12);
    auto quantile = [](double z, double nu) {
        const double c = 2 / (9 * nu);
        return nu * std::pow(1 - c + z * std::sqrt(c), 3);
    };
    const double z = 1.0001;  // the normal quantile at 84.15 %
    QVERIFY(relativeError(p->sigmaMin, p->sigma * std::sqrt(p->edf / quantile(z, p->edf))) < 1e-4);
    QVERIFY(relativeError(p->sigmaMax, p->sigma * std::sqrt(p->edf / quantile(-z, p->edf))) < 1e-4);
    qInfo("totdev at 4: %.5e .. %.5e .. %.5e", p->sigmaMin, p->sigma, p->sigmaMax);
    // MTOT by its published b T/tau - c (white FM: 1.10, 1.20).
    const auto mtot = analysis.compute(Statistic::Mtot, 1);
    QVERIFY(relativeError(mtot->edf, 1.10 * 1000 - 1.20) < 1e-12);
    // Published there: 2.0163e-01 .. 2.1204e-01, about 790 degrees of freedom, which no published
    // rule for MTOT's edf at white FM gives; how far ours are is recorded.
    qInfo("mtotdev at 1: %.5e .. %.5e, relative errors %.1e, %.1e against the published bounds", mtot->sigmaMin,
          mtot->sigmaMax, relativeError(mtot->sigmaMin, 2.0163e-01), relativeError(mtot->sigmaMax, 2.1204e-01));
    QVERIFY(relativeError(mtot->sigmaMin, 2.0163e-01) < 5e-3 && relativeError(mtot->sigmaMax, 2.1204e-01) < 5e-3);
}

void TestStability::anAverageNeedsHalfItsValues() {
    // Three gaps first: at factor 4 the first average has one value of four and does not count,
    // at factor 2 the second has one of two and does.
    const double gap = std::nan("");
    const std::vector<double> y{gap, gap, gap, 3, 5, 9, 4, 6};
    const StabilityAnalysis analysis(y, 1.0);
    QCOMPARE(analysis.deviation(Statistic::Adev, 4).n, 0);
    const auto adev2 = analysis.deviation(Statistic::Adev, 2);
    QCOMPARE(adev2.n, 2);
    const double a = 3, b = 7, c = 5;
    QVERIFY(relativeError(adev2.sigma, std::sqrt(((b - a) * (b - a) + (c - b) * (c - b)) / 4)) < 1e-12);
    // The overlapping and total deviations follow the same rule through the shared pass.
    const auto points = analysis.compute({Statistic::Oadev, Statistic::Totdev}, {2});
    for (const auto& p : points) QCOMPARE(p.n, analysis.deviation(p.statistic, 2).n);
}

void TestStability::noiseTypeWhereFewAveragesRemain() {
    // The 1000-point set is white FM: so it stays at the last factors, where only the variance
    // ratios can tell, and a factor with too few averages keeps the one before.
    const StabilityAnalysis analysis(thousandPoints(), 1.0, DataForm::Phase);
    for (const auto& p : analysis.compute({Statistic::Adev, Statistic::Oadev, Statistic::Mdev, Statistic::Hdev},
                                          averagingFactors(TauSpacing::Octave, 500)))
        QVERIFY2(p.alpha == 0, qPrintable(statisticName(p.statistic) + QString::number(p.af)));
    // White PM given as phase: the phase itself is white, decimated at each factor.
    std::mt19937_64 random(9);
    std::normal_distribution<double> normal;
    std::vector<double> x(20001);
    for (double& v : x) v = normal(random);
    std::vector<double> y(20000);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = x[i + 1] - x[i];
    const StabilityAnalysis phase(y, 1.0, DataForm::Phase);
    for (std::int64_t m : {1, 8, 64, 256}) QCOMPARE(phase.identifyNoise(m, false), 2);
    // Random walk FM and the Hadamard family's range.
    const StabilityAnalysis walk(noise(-2, 20000, 3), 1.0);
    QCOMPARE(walk.identifyNoise(4, true), -2);
    QCOMPARE(walk.identifyNoise(4, false), -2);
}

void TestStability::poolHandsBackExceptions() {
    const StabilityAnalysis analysis(thousandPoints(), 1.0);
    ProgressHook hook;
    hook.report = [](std::int64_t done, std::int64_t) {
        if (done == 2) throw std::bad_alloc();
    };
    QVERIFY_EXCEPTION_THROWN(analysis.compute({kDefaultStatistics, std::end(kDefaultStatistics)},
                                              averagingFactors(TauSpacing::Octave, 500), hook, 4),
                             std::bad_alloc);
}

void TestStability::driftAndDynamicDeviation() {
    // White FM with an ageing of 1e-11 per day at tau0 = 16 s: the fit finds it, and what is
    // left has the drift-free deviation at long taus.
    const double tau0 = 16, perDay = 1e-11;
    std::vector<double> y = noise(0, 20000, 21);
    for (double& v : y) v *= 1e-12;
    const std::vector<double> clean = y;
    for (std::size_t k = 0; k < y.size(); ++k) y[k] += perDay / 86400 * tau0 * static_cast<double>(k);
    y[500] = std::nan("");
    const Drift drift = removeDrift(y, tau0);
    QCOMPARE(drift.values, 19999);
    QVERIFY(relativeError(drift.perDay(), perDay) < 0.01);
    const double after = StabilityAnalysis(y, tau0).compute(Statistic::Oadev, 2048)->sigma;
    const double without = StabilityAnalysis(clean, tau0).compute(Statistic::Oadev, 2048)->sigma;
    QVERIFY(relativeError(after, without) < 0.2);

    // The sliding window: one row per window and factor, each the statistic of its slice.
    const auto rows = dynamicDeviation(clean, tau0, 4000, 1000, Statistic::Oadev, {1, 10, 100});
    QCOMPARE(rows.size(), std::size_t{17 * 3});
    const std::vector<double> slice(clean.begin() + 3000, clean.begin() + 7000);
    QCOMPARE(rows[9].start, 3000);
    QCOMPARE(rows[9].startSeconds, 3000 * tau0);
    QCOMPARE(rows[9].point.af, 1);
    QVERIFY(relativeError(rows[9].point.sigma, StabilityAnalysis(slice, tau0).compute(Statistic::Oadev, 1)->sigma) <
            1e-12);
    // The phase record: x(k + 1) = x(k) + y(k) tau0.
    const auto x = phaseFromFrequency({1e-9, 2e-9, std::nan(""), 1e-9}, 10);
    QCOMPARE(x.size(), std::size_t{5});
    QVERIFY(relativeError(x[2], 3e-8) < 1e-12 && std::isnan(x[3]) && relativeError(x[4], 4e-8) < 1e-12);
}

namespace {

// 120,000 values of power-law noise at 1e-12 on a frequency offset of 1e-9, tau0 = 2 s.
constexpr double kOffset = 1e-9, kTau0 = 2;
std::vector<double> longRecord(int alpha, unsigned seed) {
    std::vector<double> y = orvanel::test::powerLawNoise(alpha, 120000, seed);
    for (double& v : y) v = kOffset + 1e-12 * v;
    return y;
}

// The phase as given, x(0) = 0, x(k + 1) = x(k) + y(k) tau0, in long double.
std::vector<long double> phaseOf(const std::vector<double>& y, bool offsetRemoved = false) {
    long double mean = 0;
    if (offsetRemoved) {
        for (double v : y) mean += v;
        mean /= static_cast<long double>(y.size());
    }
    std::vector<long double> x{0};
    for (double v : y) x.push_back(x.back() + (v - mean) * kTau0);
    return x;
}

// The definitions, term by term.
double directMtie(const std::vector<long double>& x, std::size_t m) {
    long double largest = 0;
    for (std::size_t i = 0; i + m < x.size(); ++i) {
        long double lo = x[i], hi = x[i];
        for (std::size_t j = i + 1; j <= i + m; ++j) {
            lo = std::min(lo, x[j]);
            hi = std::max(hi, x[j]);
        }
        largest = std::max(largest, hi - lo);
    }
    return static_cast<double>(largest);
}
double directTieRms(const std::vector<long double>& x, std::size_t m) {
    long double sum = 0;
    for (std::size_t i = 0; i + m < x.size(); ++i) sum += (x[i + m] - x[i]) * (x[i + m] - x[i]);
    return static_cast<double>(std::sqrt(sum / static_cast<long double>(x.size() - m)));
}
double directTheo1(const std::vector<long double>& x, std::size_t m) {
    // Before its bias is taken out.
    long double sum = 0;
    const std::size_t N = x.size();
    for (std::size_t i = 0; i + m < N; ++i)
        for (std::size_t d = 0; d < m / 2; ++d) {
            const long double v = (x[i] - x[i - d + m / 2]) + (x[i + m] - x[i + d + m / 2]);
            sum += v * v / static_cast<long double>(m / 2 - d);
        }
    const long double tau = static_cast<long double>(m) * kTau0;
    return static_cast<double>(std::sqrt(sum / (0.75L * static_cast<long double>(N - m) * tau * tau)));
}
// MTOT (phase, hadamard false) or HTOT before its bias (frequency values): each subsequence of 3m
// values detrended by its halves' averages, reflected at both ends, the 6m second differences of
// its m-averages.
double directTotal(const std::vector<long double>& v, std::size_t m, bool hadamard) {
    const std::size_t L = 3 * m, h = L / 2;
    long double total = 0;
    std::size_t n = 0;
    std::vector<long double> e(9 * m);
    for (std::size_t s = 0; s + L <= v.size(); ++s, ++n) {
        long double a = 0, b = 0;
        for (std::size_t j = 0; j < h; ++j) {
            a += v[s + j];
            b += v[s + L - h + j];
        }
        const long double slope = (b - a) / h / (L - h);
        std::vector<long double> d(L);
        for (std::size_t j = 0; j < L; ++j) d[j] = v[s + j] - slope * j;
        for (std::size_t k = 0; k < 9 * m; ++k)
            e[k] = k < L ? d[L - 1 - k] : k < 2 * L ? d[k - L] : d[3 * L - 1 - k];
        long double sum = 0;
        for (std::size_t i = 0; i < 6 * m; ++i) {
            long double z = 0;
            for (std::size_t j = 0; j < m; ++j) z += e[i + j] - 2 * e[i + m + j] + e[i + 2 * m + j];
            z /= m;
            sum += z * z;
        }
        total += sum / (6 * m);
    }
    const long double meanSquare = total / n;
    return static_cast<double>(hadamard ? std::sqrt(meanSquare / 6) : std::sqrt(meanSquare / 2) / m);
}

}  // namespace

void TestStability::longRecordsAgainstDirectComputation_data() {
    QTest::addColumn<Statistic>("statistic");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<std::vector<int>>("factors");
    QTest::newRow("mtie, white FM") << Statistic::Mtie << 0 << std::vector<int>{1, 10, 100, 1000};
    QTest::newRow("mtie, random walk FM") << Statistic::Mtie << -2 << std::vector<int>{1, 10, 100, 1000};
    QTest::newRow("tierms, white PM") << Statistic::Tierms << 2 << std::vector<int>{1, 100, 10000, 100000};
    QTest::newRow("tierms, flicker FM") << Statistic::Tierms << -1 << std::vector<int>{1, 100, 10000, 100000};
    QTest::newRow("theo1, white FM") << Statistic::Theo1 << 0 << std::vector<int>{10, 100, 1000};
    QTest::newRow("theo1, flicker PM") << Statistic::Theo1 << 1 << std::vector<int>{10, 100, 1000};
    QTest::newRow("mtotdev, random walk FM, odd and even m")
        << Statistic::Mtot << -2 << std::vector<int>{1, 7, 30};
    QTest::newRow("htotdev, flicker FM, odd and even m")
        << Statistic::Htot << -1 << std::vector<int>{2, 7, 30};
}

void TestStability::longRecordsAgainstDirectComputation() {
    // The library's computations (in parts side by side, vector loops, monotone queues) against the
    // definitions computed here term by term, on a long record with a frequency offset: MTIE and
    // TIE rms are of the phase as given, so that the offset shows in them.
    QFETCH(Statistic, statistic);
    QFETCH(int, alpha);
    QFETCH(std::vector<int>, factors);
    const std::vector<double> y = longRecord(alpha, 40 + static_cast<unsigned>(alpha));
    const StabilityAnalysis analysis(y, kTau0);
    std::vector<std::int64_t> ms(factors.begin(), factors.end());
    const auto points = analysis.compute({statistic}, ms);
    QCOMPARE(points.size(), ms.size());
    // The total deviations on the record with its mean out; their direct sums cost 9m per term,
    // taken on the first 20,000 values.
    const bool total = statistic == Statistic::Mtot || statistic == Statistic::Htot;
    const std::vector<double> head(y.begin(), y.begin() + (total ? 20000 : 0));
    const StabilityAnalysis shorter(head, kTau0);
    for (int m : factors) {
        double want = 0, got = 0;
        if (statistic == Statistic::Mtie || statistic == Statistic::Tierms) {
            const auto x = phaseOf(y);
            want = statistic == Statistic::Mtie ? directMtie(x, m) : directTieRms(x, m);
            got = std::find_if(points.begin(), points.end(), [&](const StabilityPoint& p) {
                      return p.af == m;
                  })->sigma;
        } else if (statistic == Statistic::Theo1) {
            want = directTheo1(phaseOf(y), m);
            got = analysis.deviation(Statistic::Theo1, m).sigma;
        } else {
            std::vector<long double> v;
            if (statistic == Statistic::Mtot) {
                v = phaseOf(head, true);
                for (long double& p : v) p /= kTau0;
            } else {
                long double mean = 0;
                for (double h : head) mean += h;
                mean /= head.size();
                for (double h : head) v.push_back(h - mean);
            }
            want = directTotal(v, m, statistic == Statistic::Htot);
            got = shorter.deviation(statistic, m).sigma;
        }
        qInfo("%s at %d: %.10e, the definition %.10e, relative error %.1e",
              qPrintable(statisticName(statistic)), m, got, want, relativeError(got, want));
        QVERIFY2(relativeError(got, want) < 1e-9, qPrintable(QString::number(m)));
    }
    if (statistic == Statistic::Mtie) {
        // The offset's ramp rules MTIE at long windows: 1e-9 over m tau0.
        const double ramp = kOffset * 1000 * kTau0;
        QVERIFY(points.back().sigma > ramp * 0.99);
    }
}

void TestStability::phaseRamp() {
    // A phase ramp of 1 ns/s: MTIE and TIE rms over 100 s are 100 ns, not the ramp's noise; with
    // the offset taken out, nothing is left.
    std::vector<double> x;
    for (int t = 0; t <= 1000; ++t) x.push_back(1e-9 * t);
    std::vector<double> y;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) y.push_back(x[i + 1] - x[i]);
    StabilityAnalysis analysis(y, 1.0, DataForm::Phase);
    for (Statistic s : {Statistic::Mtie, Statistic::Tierms}) {
        const auto p = analysis.compute(s, 100);
        QVERIFY(p);
        QVERIFY2(relativeError(p->sigma, 1e-7) < 1e-9, qPrintable(QString::number(p->sigma)));
    }
    analysis.setTimeErrorOffsetRemoved(true);
    for (Statistic s : {Statistic::Mtie, Statistic::Tierms}) QVERIFY(analysis.compute(s, 100)->sigma < 1e-18);
}

void TestStability::theo1BiasOnLongRecords() {
    // Its terms' ratio falls steeply over the first ones: for white PM the first is several times
    // the mean, so that a sample of terms that always holds the first is too high. Sampled from
    // the middle of each stride, the mean stays that of all terms: on 3,000 values, a budget that
    // takes every 19th term against all of them, computed here.
    std::vector<double> y = orvanel::test::powerLawNoise(2, 3000, 5);
    const StabilityAnalysis analysis(y, 1.0);
    const std::int64_t last = 3001 / 6 - 3;
    std::vector<double> ratio;
    for (std::int64_t i = 0; i <= last; ++i) {
        const double avar = std::pow(analysis.deviation(Statistic::Oadev, 9 + 3 * i).sigma, 2);
        ratio.push_back(avar / std::pow(analysis.deviation(Statistic::Theo1, 12 + 4 * i).sigma, 2));
    }
    double all = 0;
    for (double r : ratio) all += r / ratio.size();
    qInfo("white PM, 3,000 values: first term %.3f, %.2f times the mean %.4f", ratio[0], ratio[0] / all, all);
    QVERIFY(ratio[0] > 2 * all);
    const std::int64_t step = 19;
    double middle = 0, first = 0;
    int count = 0;
    for (std::int64_t i = 0; i <= last; i += step, ++count) {
        first += ratio[static_cast<std::size_t>(i)];
        if (i + step / 2 <= last) middle += ratio[static_cast<std::size_t>(i + step / 2)];
    }
    const int middles = static_cast<int>((last - step / 2) / step) + 1;
    middle /= middles;
    first /= count;
    qInfo(
        "every %lld-th term: from the middle of each stride %.4f (%+.2f %%), from the first %.4f (%+.2f %%)",
        static_cast<long long>(step), middle, 100 * (middle / all - 1), first, 100 * (first / all - 1));
    QVERIFY(std::fabs(middle / all - 1) < 0.01);
    QVERIFY(std::fabs(middle / all - 1) < std::fabs(first / all - 1));

    // The library's own choice on a long record: every s-th from the middle, and on a million
    // values within its budget although the at-least-eight floor would cost 6.8e11 terms.
    for (std::size_t size : {100000u, 1000000u}) {
        const StabilityAnalysis big(std::vector<double>(size, 0.0), 1.0);
        const auto terms = big.theo1BiasTerms();
        const std::int64_t s = terms.size() > 1 ? terms[1] - terms[0] : 1;
        QVERIFY(terms.size() >= 8);
        QCOMPARE(terms.front(), s / 2);
        const std::int64_t stride = big.theo1BiasStartStride();
        double cost = 0;
        for (std::int64_t i : terms) {
            const double m = 12 + 4.0 * static_cast<double>(i);
            cost += m / 2 * (static_cast<double>(size) + 1 - m) / static_cast<double>(stride);
        }
        qInfo("%zu values: %zu terms, every %lld-th subsequence of each, %.3g phase terms", size,
              terms.size(), static_cast<long long>(stride), cost);
        QVERIFY(cost <= StabilityAnalysis::kTheo1BiasBudget * 1.0001);
        QCOMPARE(stride > 1, size == 1000000u);
    }
}

void TestStability::shortGapsFilledLongGapsNeverBridged() {
    const double gap = std::nan("");
    std::vector<double> y = orvanel::test::powerLawNoise(-1, 6000, 12);
    // A short gap of one value and one of two: the statistics that need unbroken data see them
    // filled with the mean of their neighbours, exactly as if the data had come so.
    std::vector<double> gapped = y, filled = y;
    for (std::size_t at : {500u, 1700u, 1701u, 4000u}) gapped[at] = gap;
    for (std::size_t at : {500u, 4000u}) filled[at] = (y[at - 1] + y[at + 1]) / 2;
    filled[1700] = filled[1701] = (y[1699] + y[1702]) / 2;
    const StabilityAnalysis withGaps(gapped, 1.0), whole(filled, 1.0);
    QCOMPARE(withGaps.shortGaps(), 3);
    QCOMPARE(withGaps.filledCount(), 4);
    QCOMPARE(withGaps.longGaps(), 0);
    QCOMPARE(withGaps.stretches(), 1);
    for (Statistic s : {Statistic::Mtot, Statistic::Ttot, Statistic::Htot, Statistic::Theo1, Statistic::Mtie,
                        Statistic::Tierms})
        for (std::int64_t m : {2, 10, 100}) {
            if (!takesFactor(s, m)) continue;
            const auto a = withGaps.deviation(s, m), b = whole.deviation(s, m);
            QVERIFY2(a.n == b.n && relativeError(a.sigma, b.sigma) < 1e-9,
                     qPrintable(statisticName(s) + QString::number(m)));
        }
    // The classic statistics average what is there: the filling is not theirs.
    QCOMPARE(withGaps.deviation(Statistic::Oadev, 1).n, whole.deviation(Statistic::Oadev, 1).n - 7);

    // A long gap (three values, or one the reader marks as holdover) cuts the record in two: MTIE
    // is the larger of the two stretches', the rest pooled over both, no term across.
    const std::vector<double> a(y.begin(), y.begin() + 3000), b(y.begin() + 3003, y.end());
    std::vector<double> cut = y;
    cut[3000] = cut[3001] = cut[3002] = gap;
    std::vector<double> marked = y;
    marked[3000] = gap;
    const std::vector<double> b1(y.begin() + 3001, y.end());
    GapMarks holdover;
    holdover.longGaps = {3000};
    const StabilityAnalysis longGap(cut, 1.0), markedGap(marked, 1.0, DataForm::Frequency, holdover);
    QCOMPARE(longGap.longGaps(), 1);
    QCOMPARE(longGap.stretches(), 2);
    QCOMPARE(longGap.filledCount(), 0);
    QCOMPARE(markedGap.longGaps(), 1);
    QCOMPARE(StabilityAnalysis(marked, 1.0).shortGaps(), 1);  // unmarked, one value is short
    const auto pooled = [](const StabilityAnalysis& left, const StabilityAnalysis& right, Statistic s,
                           std::int64_t m) {
        const auto l = left.deviation(s, m), r = right.deviation(s, m);
        if (s == Statistic::Mtie) return std::max(l.sigma, r.sigma);
        return std::sqrt((l.sigma * l.sigma * l.n + r.sigma * r.sigma * r.n) / (l.n + r.n));
    };
    // The pieces alone: MTIE and TIE rms are of the phase as given, which within a stretch is
    // what its own values add up to; the others see no offset.
    const StabilityAnalysis left(a, 1.0), right(b, 1.0);
    for (Statistic s : {Statistic::Mtot, Statistic::Htot, Statistic::Mtie, Statistic::Tierms})
        for (std::int64_t m : {2, 10, 500}) {
            const auto d = longGap.deviation(s, m);
            QVERIFY2(d.n == left.deviation(s, m).n + right.deviation(s, m).n,
                     qPrintable(statisticName(s) + QString::number(m)));
            QVERIFY2(relativeError(d.sigma, pooled(left, right, s, m)) < 1e-6,
                     qPrintable(statisticName(s) + QString::number(m)));
        }
    // A stretch too short for a term gives none: MTOT at 1100 needs 3299 values, more than either.
    QCOMPARE(longGap.deviation(Statistic::Mtot, 1100).n, 0);
    QVERIFY(!longGap.whyNoRows(Statistic::Mtot, {1100}).isEmpty());
    QVERIFY(longGap.whyNoRows(Statistic::Mtot, {1100}).contains(QLatin1String("long gap")));
    QCOMPARE(longGap.whyNoRows(Statistic::Theo1, {8, 11}),
             QStringLiteral("Theo1 takes even factors from 10"));
    // The marked one-value gap splits as the long one does.
    QCOMPARE(markedGap.deviation(Statistic::Mtie, 10).n,
             StabilityAnalysis(a, 1.0).deviation(Statistic::Mtie, 10).n +
                 StabilityAnalysis(b1, 1.0).deviation(Statistic::Mtie, 10).n);
}

void TestStability::deadTimeMarks() {
    // The device's pattern, a settling window in every fifth: white PM's rows whose terms mostly
    // meet a gap are marked; those at factor 1 of the classic statistics are whole; white FM,
    // or no gap at all, marks nothing.
    const auto device = [](std::vector<double> y) {
        for (std::size_t i = 4; i < y.size(); i += 5) y[i] = std::nan("");
        return y;
    };
    const std::vector<Statistic> all(std::begin(kEveryStatistic), std::end(kEveryStatistic));
    const std::vector<std::int64_t> factors{1, 2, 4, 16, 64};
    const auto phaseNoise =
        StabilityAnalysis(device(orvanel::test::powerLawNoise(2, 8000, 3)), 16.0).compute(all, factors);
    for (const StabilityPoint& p : phaseNoise) {
        const std::int64_t span = termSpan(p.statistic, p.af);
        const bool classicAtOne = p.af == 1 && p.statistic != Statistic::Mtot &&
                                  p.statistic != Statistic::Ttot && p.statistic != Statistic::Mtie &&
                                  p.statistic != Statistic::Tierms;
        // Runs of 4: a span of 1 or 2 lies whole in 3/5 or 4/5 of the places, 3 in 2/5.
        QCOMPARE(p.deadTimeLimited, !classicAtOne && span >= 3);
    }
    for (const auto& y :
         {device(orvanel::test::powerLawNoise(0, 8000, 3)), orvanel::test::powerLawNoise(2, 8000, 3)})
        for (const StabilityPoint& p : StabilityAnalysis(y, 16.0).compute(all, factors))
            QVERIFY2(!p.deadTimeLimited, qPrintable(statisticName(p.statistic) + QString::number(p.af)));
    // Filled shares: a fifth for the statistics that fill, none for the classic ones.
    for (const StabilityPoint& p : phaseNoise) {
        const bool fills = p.statistic == Statistic::Mtot || p.statistic == Statistic::Ttot ||
                           (p.statistic == Statistic::Htot && p.af > 1) || p.statistic == Statistic::Theo1 ||
                           p.statistic == Statistic::Mtie || p.statistic == Statistic::Tierms;
        if (p.statistic == Statistic::Totdev) continue;
        QVERIFY2(std::fabs(p.filledShare - (fills ? 0.2 : 0.0)) < 0.002,
                 qPrintable(statisticName(p.statistic) + QString::number(p.af) + " " +
                            QString::number(p.filledShare)));
    }
}

void TestStability::boundsThatCannotBeComputedAreAbsent() {
    // A record of two stretches, the longer 401 values, and a short one: a row of one term has
    // wide bounds or none, never the 2.5 % of a whole record's length; no row has bounds of no
    // width.
    const double gap = std::nan("");
    std::vector<double> y = orvanel::test::powerLawNoise(0, 460, 8);
    for (std::size_t i = 401; i < 410; ++i) y[i] = gap;
    for (std::size_t i = 3; i < 400; i += 7) y[i] = gap;  // short gaps too
    const StabilityAnalysis analysis(y, 16.0);
    const std::vector<Statistic> all(std::begin(kEveryStatistic), std::end(kEveryStatistic));
    int single = 0;
    for (const StabilityPoint& p : analysis.compute(all, averagingFactors(TauSpacing::All, 460))) {
        const QString where = statisticName(p.statistic) + QString::number(p.af);
        if (std::isnan(p.sigmaMin)) {
            QVERIFY2(std::isnan(p.sigmaMax) && p.edf == 0, qPrintable(where));
            continue;
        }
        QVERIFY2(p.sigmaMin < p.sigma && p.sigma < p.sigmaMax, qPrintable(where));
        if (p.n == 1 && (p.statistic == Statistic::Mtot || p.statistic == Statistic::Theo1)) {
            ++single;
            QVERIFY2(p.sigmaMax / p.sigmaMin > 1.5, qPrintable(where + " " + QString::number(p.edf)));
        }
    }
    QVERIFY(single > 0);
}

void TestStability::gapStudyOnTheDevicesPattern_data() {
    QTest::addColumn<int>("alpha");
    QTest::newRow("white FM") << 0;
    QTest::newRow("flicker FM") << -1;
    QTest::newRow("random walk FM") << -2;
}

void TestStability::gapStudyOnTheDevicesPattern() {
    // Generated noise whole and with a settling window in every fifth, four records of 65,536
    // values: the statistics that fill the short gaps keep flicker and random walk FM within 1 %
    // from factor 64 on (MTIE, a largest value, within 2.5 %), within 3 % at 4 (MTIE 5 %); white FM
    // comes out about 10 to 15 % high (its filled values are means of two: what is left of the
    // record says less), on the mean of the four, each of which scatters with the few independent
    // terms at 1,024.
    QFETCH(int, alpha);
    const Statistic statistics[] = {Statistic::Mtot, Statistic::Htot, Statistic::Theo1, Statistic::Mtie,
                                    Statistic::Tierms};
    std::map<std::pair<Statistic, std::int64_t>, double> mean;
    constexpr int kRecords = 4;
    for (unsigned seed = 17; seed < 17 + kRecords; ++seed) {
        std::vector<double> y = orvanel::test::powerLawNoise(alpha, 65536, seed);
        std::vector<double> gapped = y;
        for (std::size_t i = 4; i + 1 < y.size(); i += 5) gapped[i] = std::nan("");
        const StabilityAnalysis whole(y, 16.0), withGaps(gapped, 16.0);
        for (Statistic s : statistics)
            for (std::int64_t m : {4, 64, 1024}) {
                const std::int64_t af = s == Statistic::Theo1 && m == 4 ? 12 : m;
                const double ratio = withGaps.deviation(s, af).sigma / whole.deviation(s, af).sigma;
                mean[{s, m}] += ratio / kRecords;
                if (alpha == 0) continue;
                const bool extreme = s == Statistic::Mtie;
                const double within = m < 64 ? (extreme ? 0.05 : 0.03) : (extreme ? 0.025 : 0.01);
                QVERIFY2(std::fabs(ratio - 1) < within,
                         qPrintable(statisticName(s) + QString::number(af) + ": " + QString::number(ratio)));
            }
    }
    for (const auto& [key, ratio] : mean) {
        qInfo("%s at %lld: mean ratio %.4f", qPrintable(statisticName(key.first)),
              static_cast<long long>(key.second), ratio);
        if (alpha == 0) QVERIFY2(ratio > 1 && ratio < 1.2, qPrintable(statisticName(key.first)));
    }
}

QTEST_GUILESS_MAIN(TestStability)
#include "test_stability.moc"
