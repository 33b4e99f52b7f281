#pragma once
// Every statistic the program computes, described once: its names, how far its averaging factors
// go, how its degrees of freedom are found, its unit, and how it looks in a chart. The analysis
// takes names, titles, largest factors, units, bounds and degrees of freedom from it, and the
// Stability window is built from it; a statistic added to kEveryStatistic without its row here
// does not build.
#include <cstdint>
#include <iterator>

#include "analysis/stability.h"

namespace orvanel::analysis {

// A statistic's unit: a fractional frequency deviation, a time deviation in seconds, or a time
// interval error in seconds. The last two share an axis of seconds.
enum class DeviationUnit { Fractional, Seconds, TimeError };
constexpr bool inSeconds(DeviationUnit unit) {
    return unit != DeviationUnit::Fractional;
}

// The shape of a statistic's points in a chart, filled or hollow: no two statistics share both, so
// that they are told apart without their colour.
// A cross or a plus is drawn in lines alone, filled or not.
enum class MarkerShape { Circle, Square, Diamond, Triangle, TriangleDown, Star, Pentagon, Cross, Plus };

// How the equivalent degrees of freedom of a statistic come about.
struct EdfModel {
    enum Kind {
        Differences,    // Greenhall and Riley's for a variance of phase differences of order d
        Total,          // from the record length over tau, by the noise type (TOTDEV)
        ModifiedTotal,  // the same with the modified total's coefficients (MTOT, TTOT)
        HadamardTotal,  // the Hadamard total's, for the frequency noises (HTOT)
        Theo1,          // Theo1's own, by the noise type
        None,           // no bounds (MTIE, TIE rms)
    };
    Kind kind;
    int d;           // 2 for the Allan family, 3 for the Hadamard one: also the noise type's family
    bool fIsFactor;  // the filter factor F is m (unmodified); else 1 (modified)
    bool sIsFactor;  // the stride S is m (overlapping); else 1
};

struct StatisticRow {
    Statistic statistic;
    const char* name;                                     // as --stats takes it
    const char* title;                                    // for tables and charts
    std::int64_t (*largestFactor)(std::int64_t samples);  // 0: none for so few samples
    EdfModel edf;
    DeviationUnit unit;
    std::uint32_t colour;  // 0xRRGGBB, readable on a light and on a dark background
    MarkerShape marker;
    bool filled;
    bool tickedByDefault;  // in the Stability window
    // Its time grows with N times the factor (MTOT, TTOT, HTOT, Theo1): the Stability window
    // computes it only while it is ticked.
    bool slow;
};

namespace statistic_factors {
constexpr std::int64_t half(std::int64_t n) {
    return n >= 2 ? n / 2 : 0;
}
constexpr std::int64_t thirdOfPhase(std::int64_t n) {
    return n >= 2 ? (n + 1) / 3 : 0;
}
constexpr std::int64_t third(std::int64_t n) {
    return n >= 3 ? n / 3 : 0;
}
constexpr std::int64_t whole(std::int64_t n) {
    return n >= 1 ? n : 0;
}
constexpr std::int64_t wholeFromTen(std::int64_t n) {
    return n >= 10 ? n : 0;
}
}  // namespace statistic_factors

// In the order of kEveryStatistic. The colours are the colour-blind safe set of Okabe and Ito
// (without its black and yellow, which one of the two backgrounds swallows), a grey, and teal, rose
// and olive of Tol's muted set; a colour comes back only on the other axis (fractional or seconds).
// A total deviation has the hollow marker of the statistic it extends.
// clang-format off
inline constexpr StatisticRow kStatisticTable[] = {
    // statistic          name       title               largest factor                   EDF: kind, d, F = m, S = m                 unit                       colour    marker                     filled ticked slow
    {Statistic::Adev,   "adev",    "ADEV",             statistic_factors::half,         {EdfModel::Differences, 2, true, false},   DeviationUnit::Fractional, 0x0072B2, MarkerShape::Circle,       true,  false, false},
    {Statistic::Oadev,  "oadev",   "Overlapping ADEV", statistic_factors::half,         {EdfModel::Differences, 2, true, true},    DeviationUnit::Fractional, 0xD55E00, MarkerShape::Square,       true,  true,  false},
    {Statistic::Mdev,   "mdev",    "MDEV",             statistic_factors::thirdOfPhase, {EdfModel::Differences, 2, false, true},   DeviationUnit::Fractional, 0x009E73, MarkerShape::Triangle,     true,  true,  false},
    {Statistic::Tdev,   "tdev",    "TDEV",             statistic_factors::thirdOfPhase, {EdfModel::Differences, 2, false, true},   DeviationUnit::Seconds,    0xCC79A7, MarkerShape::Diamond,      true,  false, false},
    {Statistic::Hdev,   "hdev",    "HDEV",             statistic_factors::third,        {EdfModel::Differences, 3, true, false},   DeviationUnit::Fractional, 0xE69F00, MarkerShape::Pentagon,     true,  true,  false},
    {Statistic::Ohdev,  "ohdev",   "Overlapping HDEV", statistic_factors::third,        {EdfModel::Differences, 3, true, true},    DeviationUnit::Fractional, 0x56B4E9, MarkerShape::Star,         true,  false, false},
    {Statistic::Totdev, "totdev",  "TOTDEV",           statistic_factors::half,         {EdfModel::Total, 2, true, true},          DeviationUnit::Fractional, 0x8C8C8C, MarkerShape::Circle,       false, true,  false},
    {Statistic::Mtot,   "mtotdev", "MTOT",             statistic_factors::thirdOfPhase, {EdfModel::ModifiedTotal, 2, false, true}, DeviationUnit::Fractional, 0x44AA99, MarkerShape::Triangle,     false, false, true},
    {Statistic::Ttot,   "ttotdev", "TTOT",             statistic_factors::thirdOfPhase, {EdfModel::ModifiedTotal, 2, false, true}, DeviationUnit::Seconds,    0xD55E00, MarkerShape::Diamond,      false, false, true},
    {Statistic::Htot,   "htotdev", "HTOT",             statistic_factors::third,        {EdfModel::HadamardTotal, 3, true, true},  DeviationUnit::Fractional, 0xCC6677, MarkerShape::Pentagon,     false, false, true},
    {Statistic::Theo1,  "theo1",   "Theo1",            statistic_factors::wholeFromTen, {EdfModel::Theo1, 2, true, true},          DeviationUnit::Fractional, 0x999933, MarkerShape::TriangleDown, true,  false, true},
    {Statistic::Mtie,   "mtie",    "MTIE",             statistic_factors::whole,        {EdfModel::None, 2, true, true},           DeviationUnit::TimeError,  0x0072B2, MarkerShape::Cross,        true,  false, false},
    {Statistic::Tierms, "tierms",  "TIE rms",          statistic_factors::whole,        {EdfModel::None, 2, true, true},           DeviationUnit::TimeError,  0x009E73, MarkerShape::Plus,         true,  false, false},
};
// clang-format on

namespace statistic_table_checks {
constexpr bool inTheOrderOfEveryStatistic() {
    if (std::size(kStatisticTable) != std::size(kEveryStatistic)) return false;
    for (std::size_t i = 0; i < std::size(kEveryStatistic); ++i)
        if (kStatisticTable[i].statistic != kEveryStatistic[i]) return false;
    return true;
}
// No two statistics of one axis share a colour.
constexpr bool coloursDifferOnAnAxis() {
    for (std::size_t i = 0; i < std::size(kStatisticTable); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            const StatisticRow &a = kStatisticTable[i], &b = kStatisticTable[j];
            if (a.colour == b.colour && inSeconds(a.unit) == inSeconds(b.unit)) return false;
        }
    return true;
}
constexpr bool markersDiffer() {
    for (std::size_t i = 0; i < std::size(kStatisticTable); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            const StatisticRow &a = kStatisticTable[i], &b = kStatisticTable[j];
            const bool lines = a.marker == MarkerShape::Cross || a.marker == MarkerShape::Plus;
            if (a.marker == b.marker && (lines || a.filled == b.filled)) return false;
        }
    return true;
}
}  // namespace statistic_table_checks
static_assert(statistic_table_checks::inTheOrderOfEveryStatistic(),
              "every statistic of kEveryStatistic has its row in kStatisticTable, in the same order");
static_assert(std::size(kEveryStatistic) == static_cast<std::size_t>(Statistic::Tierms) + 1,
              "kEveryStatistic lists every statistic");
static_assert(statistic_table_checks::coloursDifferOnAnAxis(),
              "no two statistics of one axis share a colour");
static_assert(statistic_table_checks::markersDiffer(), "no two statistics share a marker and its filling");

// The place of a statistic's row in the table, and the row.
constexpr std::size_t statisticIndex(Statistic statistic) {
    for (std::size_t i = 0; i < std::size(kStatisticTable); ++i)
        if (kStatisticTable[i].statistic == statistic) return i;
    return 0;  // not reached: every statistic has its row
}
constexpr const StatisticRow& statisticRow(Statistic statistic) {
    return kStatisticTable[statisticIndex(statistic)];
}

}  // namespace orvanel::analysis
