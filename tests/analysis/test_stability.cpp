// Stability statistics against published reference values, and their behaviour at gaps, limits
// and noise types.
#include <QtTest>

#include <cmath>
#include <random>

#include "analysis/stability.h"

using namespace orvanel::analysis;

Q_DECLARE_METATYPE(Statistic)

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
    void namesAndCancel();
    void publishedPhaseRows_data();
    void publishedPhaseRows();
    void theo1();
    void boundsArePinned();
    void anAverageNeedsHalfItsValues();
    void noiseTypeWhereFewAveragesRemain();
    void poolHandsBackExceptions();
    void driftAndDynamicDeviation();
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

QTEST_GUILESS_MAIN(TestStability)
#include "test_stability.moc"
