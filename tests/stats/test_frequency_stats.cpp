// The frequency statistics, driven as the receive cycle drives them and read back through the
// fifteen texts the statistics window shows.
#include <QtTest>

#include "readings/frequency_stats.h"

using namespace orvanel;

namespace {

// The fifteen texts by name, in the order of the window's table.
QList<QPair<QString, QString>> namedTexts(const StatisticsTexts& t) {
    // The order matters: texts() compares lists, so the rows of texts_data() have to name their
    // texts in this order.
    return {{"NumCurrSamples", t.NumCurrSamples},
            {"Curr_Offset", t.Curr_Offset},
            {"Curr_SD", t.Curr_SD},
            {"Curr_Min", t.Curr_Min},
            {"Curr_Max", t.Curr_Max},
            {"NumPrevSamples", t.NumPrevSamples},
            {"Prev_Offset", t.Prev_Offset},
            {"Prev_SD", t.Prev_SD},
            {"Prev_Min", t.Prev_Min},
            {"Prev_Max", t.Prev_Max},
            {"NumAccumSamples", t.NumAccumSamples},
            {"Accumul_Offset", t.Accumul_Offset},
            {"Accumul_SD", t.Accumul_SD},
            {"Accumul_Min", t.Accumul_Min},
            {"Accumul_Max", t.Accumul_Max}};
}

// Runs a script of space-separated steps: "<sampled frequency><change char>" is one counted
// status line (e.g. "26625." or "26688-"); "clearCurrent", "clearAccumulated", "resetExtremes".
void run(FrequencyStatistics& stats, const QString& script) {
    // Empty parts are skipped, so an empty script performs no step and leaves the statistics as
    // constructed.
    for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("clearCurrent")) {
            stats.clearCurrent();
        } else if (step == QLatin1String("clearAccumulated")) {
            stats.clearAccumulated();
        } else if (step == QLatin1String("resetExtremes")) {
            stats.resetExtremes();
        } else {
            bool ok = false;
            // The last character is the change letter and the rest is the number: "26688-" becomes
            // update(26688, '-').
            const int frequency = step.chopped(1).toInt(&ok);
            // A misspelt step marks the test as failed and ends the script here, but the calling
            // test function continues.
            QVERIFY2(ok, qPrintable(step));
            stats.update(frequency, step.back().toLatin1());
        }
    }
}

}  // namespace

class TestFrequencyStats : public QObject {
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void resetExtremesKeepsTexts();
    void weeksOfSamplesDoNotOverflow();
    void everyChangeOfTheTextsIsAnnounced();
};

// Each row lists the texts that are not "---" afterwards; all others must show "---".
void TestFrequencyStats::texts_data() {
    // The script is run on fresh statistics; the shown texts are written as name=text.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("shown");

    const QStringList none;
    // Before the first sample there are no values at all, not even a count of 0.
    QTest::newRow("nothing yet") << "" << none;
    // Clearing or resetting without samples must not bring up zeros or the starting values of the
    // extremes.
    QTest::newRow("clears on nothing") << "clearCurrent clearAccumulated resetExtremes" << none;

    // x = 1 of 160,000,000 pulses.
    QTest::newRow("x=1 at 10 MHz")
        << "26625." << QStringList{"NumCurrSamples=1",        "Curr_Offset=6.25e-09", "Curr_SD=0.00",
                                   "Curr_Min=6.25e-09",       "Curr_Max=6.25e-09",    "NumAccumSamples=1",
                                   "Accumul_Offset=6.25e-09", "Accumul_SD=0.00",      "Accumul_Min=6.25e-09",
                                   "Accumul_Max=6.25e-09"};
    // An offset of zero is written 0.00, without the exponent other values have.
    QTest::newRow("at nominal") << "26624."
                                << QStringList{"NumCurrSamples=1",    "Curr_Offset=0.00", "Curr_SD=0.00",
                                               "Curr_Min=0.00",       "Curr_Max=0.00",    "NumAccumSamples=1",
                                               "Accumul_Offset=0.00", "Accumul_SD=0.00",  "Accumul_Min=0.00",
                                               "Accumul_Max=0.00"};
    // 35999 - 26624 = 9375 of 160e6; 36000 - 46080 = -10080 of 80e6.
    QTest::newRow("35999 is 10 MHz")
        << "35999." << QStringList{"NumCurrSamples=1",        "Curr_Offset=5.86e-05", "Curr_SD=0.00",
                                   "Curr_Min=5.86e-05",       "Curr_Max=5.86e-05",    "NumAccumSamples=1",
                                   "Accumul_Offset=5.86e-05", "Accumul_SD=0.00",      "Accumul_Min=5.86e-05",
                                   "Accumul_Max=5.86e-05"};
    // The frequency itself selects the nominal: from 36000 up the offset is taken from 46080 and
    // divided by 80,000,000, below that from 26624 and divided by 160,000,000. Here -10080 / 80e6
    // = -1.26e-04.
    QTest::newRow("36000 is 5 MHz")
        << "36000."
        << QStringList{"NumCurrSamples=1",         "Curr_Offset=-1.26e-04", "Curr_SD=0.00",
                       "Curr_Min=-1.26e-04",       "Curr_Max=-1.26e-04",    "NumAccumSamples=1",
                       "Accumul_Offset=-1.26e-04", "Accumul_SD=0.00",       "Accumul_Min=-1.26e-04",
                       "Accumul_Max=-1.26e-04"};
    // The pulse count of the latest line applies to the means; stored extremes keep theirs.
    QTest::newRow("pulse count per line")
        << "26625. 46081."
        << QStringList{"NumCurrSamples=2",        "Curr_Offset=1.25e-08", "Curr_SD=0.00",
                       "Curr_Min=6.25e-09",       "Curr_Max=1.25e-08",    "NumAccumSamples=2",
                       "Accumul_Offset=1.25e-08", "Accumul_SD=0.00",      "Accumul_Min=6.25e-09",
                       "Accumul_Max=1.25e-08"};
    // x = 16, 32, 48, 64: mean 40; variance by the recurrence 0, 32, 320/3, 224 (not the
    // population variance 320), so SD = sqrt(224) / 160e6.
    QTest::newRow("cycle end latches four")
        << "26640. 26656. 26672. 26688-"
        << QStringList{"NumPrevSamples=4",        "Prev_Offset=2.50e-07", "Prev_SD=9.35e-08",
                       "Prev_Min=1.00e-07",       "Prev_Max=4.00e-07",    "NumAccumSamples=4",
                       "Accumul_Offset=2.50e-07", "Accumul_SD=9.35e-08",  "Accumul_Min=1.00e-07",
                       "Accumul_Max=4.00e-07"};
    // Then x = 8: a fresh current mean; accumulated mean 168/5, variance (25.6^2 + 4*224)/5.
    QTest::newRow("next cycle starts afresh")
        << "26640. 26656. 26672. 26688- 26632."
        << QStringList{"NumCurrSamples=1",     "Curr_Offset=5.00e-08", "Curr_SD=0.00",
                       "Curr_Min=5.00e-08",    "Curr_Max=5.00e-08",    "NumPrevSamples=4",
                       "Prev_Offset=2.50e-07", "Prev_SD=9.35e-08",     "Prev_Min=1.00e-07",
                       "Prev_Max=4.00e-07",    "NumAccumSamples=5",    "Accumul_Offset=2.10e-07",
                       "Accumul_SD=1.10e-07",  "Accumul_Min=5.00e-08", "Accumul_Max=4.00e-07"};
    // Both letters end a cycle of one sample, so the second cycle replaces the first. The previous
    // count is 1 and not 2, while the accumulated count reaches 2 and no current texts remain.
    QTest::newRow("any change but . ends the cycle")
        << "26624= 26624C"
        << QStringList{"NumPrevSamples=1", "Prev_Offset=0.00",  "Prev_SD=0.00",        "Prev_Min=0.00",
                       "Prev_Max=0.00",    "NumAccumSamples=2", "Accumul_Offset=0.00", "Accumul_SD=0.00",
                       "Accumul_Min=0.00", "Accumul_Max=0.00"};
    // x = 100, 200, cleared, then 10, 40: the cycle latches only 10 and 40 (mean 25, variance
    // 225/2); the accumulated totals keep all four (mean 87.5).
    QTest::newRow("clear current mid-cycle")
        << "26724. 26824. clearCurrent 26634. 26664+"
        << QStringList{"NumPrevSamples=2",        "Prev_Offset=1.56e-07", "Prev_SD=6.63e-08",
                       "Prev_Min=6.25e-08",       "Prev_Max=2.50e-07",    "NumAccumSamples=4",
                       "Accumul_Offset=5.47e-07", "Accumul_SD=3.63e-07",  "Accumul_Min=6.25e-08",
                       "Accumul_Max=1.25e-06"};
    // x = 100, 210 are latched with mean 155 and variance 55^2 / 2 = 1512.5. Then x = 10 is
    // counted and its current cycle cleared. The previous cycle stays, and the accumulated texts
    // keep all three samples: mean 320/3, so 6.67e-07.
    QTest::newRow("clear current alone")
        << "26724. 26834+ 26634. clearCurrent"
        << QStringList{"NumPrevSamples=2",        "Prev_Offset=9.69e-07", "Prev_SD=2.43e-07",
                       "Prev_Min=6.25e-07",       "Prev_Max=1.31e-06",    "NumAccumSamples=3",
                       "Accumul_Offset=6.67e-07", "Accumul_SD=4.01e-07",  "Accumul_Min=6.25e-08",
                       "Accumul_Max=1.31e-06"};
    // The same samples with the other clear: the running cycle keeps its x = 10 and the previous
    // one its two samples, and just the accumulated texts go back to "---".
    QTest::newRow("clear accumulated alone")
        << "26724. 26834+ 26634. clearAccumulated"
        << QStringList{"NumCurrSamples=1",     "Curr_Offset=6.25e-08", "Curr_SD=0.00",
                       "Curr_Min=6.25e-08",    "Curr_Max=6.25e-08",    "NumPrevSamples=2",
                       "Prev_Offset=9.69e-07", "Prev_SD=2.43e-07",     "Prev_Min=6.25e-07",
                       "Prev_Max=1.31e-06"};
    // x = 36 joins the running cycle, giving mean (10 + 36) / 2 = 23 and variance 13^2 / 2 = 84.5.
    // For the accumulated side it is the first sample again, so mean and both extremes are 36 /
    // 160e6 = 2.25e-07 and the deviation is zero.
    QTest::newRow("accumulated restarts after clear")
        << "26724. 26834+ 26634. clearAccumulated 26660."
        << QStringList{"NumCurrSamples=2",     "Curr_Offset=1.44e-07", "Curr_SD=5.75e-08",
                       "Curr_Min=6.25e-08",    "Curr_Max=2.25e-07",    "NumPrevSamples=2",
                       "Prev_Offset=9.69e-07", "Prev_SD=2.43e-07",     "Prev_Min=6.25e-07",
                       "Prev_Max=1.31e-06",    "NumAccumSamples=1",    "Accumul_Offset=2.25e-07",
                       "Accumul_SD=0.00",      "Accumul_Min=2.25e-07", "Accumul_Max=2.25e-07"};
    // x = 100, -50, extremes reset, 10: all four extremes are that one sample; counts go on.
    QTest::newRow("extremes reset") << "26724. 26574. resetExtremes 26634."
                                    << QStringList{"NumCurrSamples=3",        "Curr_Offset=1.25e-07",
                                                   "Curr_SD=2.73e-07",        "Curr_Min=6.25e-08",
                                                   "Curr_Max=6.25e-08",       "NumAccumSamples=3",
                                                   "Accumul_Offset=1.25e-07", "Accumul_SD=2.73e-07",
                                                   "Accumul_Min=6.25e-08",    "Accumul_Max=6.25e-08"};
}

void TestFrequencyStats::texts() {
    QFETCH(QString, script);
    QFETCH(QStringList, shown);
    FrequencyStatistics stats;
    run(stats, script);
    QStringList actual;
    // Leaving out "---" keeps the rows short without losing strictness: a text shown by mistake
    // makes the list longer, and a missing one makes it shorter.
    for (const auto& [name, text] : namedTexts(stats.texts()))
        if (text != QLatin1String("---")) actual << name + QLatin1Char('=') + text;
    QCOMPARE(actual, shown);
}

void TestFrequencyStats::resetExtremesKeepsTexts() {
    FrequencyStatistics stats;
    // x = 100, -50 ends a cycle, then 76 and -124 start the next. Current, previous and
    // accumulated texts are thus all filled before the reset.
    run(stats, "26724. 26574+ 26700. 26500.");
    const auto before = namedTexts(stats.texts());
    int announced = 0;
    // Installed after the script has run, so the count covers the reset alone.
    stats.onTextsChanged = [&] { ++announced; };
    stats.resetExtremes();
    // The displayed extremes stay until the next status line; the reset touches the stored ones.
    QCOMPARE(namedTexts(stats.texts()), before);
    // The reset values lie beyond opposite ends of the range, minimum high and maximum low, so the
    // next sample replaces both. The "extremes reset" row shows the outcome: one sample is then
    // minimum and maximum at once.
    QCOMPARE(stats.current().minimum, 65535.0);
    QCOMPARE(stats.accumulated().maximum, -65535.0);
    // The count goes on: the two samples since the cycle end are still there.
    QCOMPARE(stats.current().count, 2);
    // With no text changed there is nothing to announce.
    QCOMPARE(announced, 0);
}

// 300,000 samples at the largest offset, -26624: the sum passes the 32-bit range after about
// 80,700 of them.
void TestFrequencyStats::weeksOfSamplesDoNotOverflow() {
    FrequencyStatistics stats;
    constexpr int kSamples = 300000;
    // Frequency 0 lies 26624 below nominal, and '.' does not end the cycle, so the current cycle
    // grows as long as the accumulated totals.
    for (int i = 0; i < kSamples; ++i) stats.update(0, '.');
    // The braces make the first factor 64 bits wide, so the expected product, -7,987,200,000, is
    // itself computed without overflow.
    QCOMPARE(stats.accumulated().sum, std::int64_t{-26624} * kSamples);
    QCOMPARE(stats.texts().NumCurrSamples, QStringLiteral("300000"));
    QCOMPARE(stats.texts().NumAccumSamples, QStringLiteral("300000"));
    // -26624 / 160e6 = -1.66e-04, the same as for a single such sample; a sum that had wrapped
    // round would show a different mean.
    QCOMPARE(stats.texts().Curr_Offset, QStringLiteral("-1.66e-04"));
    QCOMPARE(stats.texts().Accumul_Offset, QStringLiteral("-1.66e-04"));
    // Equal samples have no spread, and 300,000 steps of the recurrence must not build one up.
    QCOMPARE(stats.texts().Accumul_SD, QStringLiteral("0.00"));
}

void TestFrequencyStats::everyChangeOfTheTextsIsAnnounced() {
    FrequencyStatistics stats;
    QStringList seen;
    // Reads the texts from inside the callback, so they have to be up to date before the
    // announcement is made.
    stats.onTextsChanged = [&] {
        seen << stats.texts().NumCurrSamples + QLatin1Char('/') + stats.texts().NumAccumSamples;
    };
    run(stats, "26625. 26626+ 26627. clearCurrent clearAccumulated resetExtremes");
    // Six steps give five announcements. The cycle end is announced once, with the current texts
    // already gone and the total at 2; the third sample gives 1/3, each clear empties its own
    // side, and resetExtremes adds no entry.
    QCOMPARE(seen, (QStringList{"1/1", "---/2", "1/3", "---/3", "---/---"}));
}

QTEST_GUILESS_MAIN(TestFrequencyStats)
#include "test_frequency_stats.moc"
