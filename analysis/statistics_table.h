#pragma once
// Every statistic the program computes, described once: its names, how far its averaging factors
// go, how its degrees of freedom are found, its unit, and how it looks in a chart. The Stability
// window is built from this table; a statistic added to kAllStatistics without its row here does
// not build.
#include <cstdint>
#include <iterator>

#include "analysis/stability.h"

namespace orvanel::analysis {

// A statistic's unit: a fractional frequency deviation, or a time deviation in seconds.
enum class DeviationUnit { Fractional, Seconds };

// The shape of a statistic's points in a chart, filled or hollow: no two statistics share both, so
// that they are told apart without their colour.
// A cross or a plus is drawn in lines alone, filled or not.
enum class MarkerShape { Circle, Square, Diamond, Triangle, TriangleDown, Star, Pentagon, Cross, Plus };

// How the equivalent degrees of freedom of a statistic come about.
struct EdfModel {
    enum Kind {
        Differences,  // Greenhall and Riley's for a variance of phase differences of order d
        Total,        // from the record length over tau, by the noise type (total deviation)
    };
    Kind kind;
    int d;           // 2 for the Allan family, 3 for the Hadamard one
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
}  // namespace statistic_factors

// In the order of kAllStatistics. The colours are the colour-blind safe set of Okabe and Ito
// (without its black and yellow, which one of the two backgrounds swallows) and a grey.
// clang-format off
inline constexpr StatisticRow kStatisticTable[] = {
    // statistic          name      title               largest factor                   EDF: kind, d, F = m, S = m               unit                       colour    marker                 filled ticked
    {Statistic::Adev,   "adev",   "ADEV",             statistic_factors::half,         {EdfModel::Differences, 2, true, false}, DeviationUnit::Fractional, 0x0072B2, MarkerShape::Circle,   true,  false},
    {Statistic::Oadev,  "oadev",  "Overlapping ADEV", statistic_factors::half,         {EdfModel::Differences, 2, true, true},  DeviationUnit::Fractional, 0xD55E00, MarkerShape::Square,   true,  true},
    {Statistic::Mdev,   "mdev",   "MDEV",             statistic_factors::thirdOfPhase, {EdfModel::Differences, 2, false, true}, DeviationUnit::Fractional, 0x009E73, MarkerShape::Triangle, true,  true},
    {Statistic::Tdev,   "tdev",   "TDEV",             statistic_factors::thirdOfPhase, {EdfModel::Differences, 2, false, true}, DeviationUnit::Seconds,    0xCC79A7, MarkerShape::Diamond,  true,  false},
    {Statistic::Hdev,   "hdev",   "HDEV",             statistic_factors::third,        {EdfModel::Differences, 3, true, false}, DeviationUnit::Fractional, 0xE69F00, MarkerShape::Pentagon, true,  true},
    {Statistic::Ohdev,  "ohdev",  "Overlapping HDEV", statistic_factors::third,        {EdfModel::Differences, 3, true, true},  DeviationUnit::Fractional, 0x56B4E9, MarkerShape::Star,     true,  false},
    {Statistic::Totdev, "totdev", "TOTDEV",           statistic_factors::half,         {EdfModel::Total, 2, true, true},        DeviationUnit::Fractional, 0x8C8C8C, MarkerShape::Circle,   false, true},
};
// clang-format on

namespace statistic_table_checks {
constexpr bool inTheOrderOfAllStatistics() {
    if (std::size(kStatisticTable) != std::size(kAllStatistics)) return false;
    for (std::size_t i = 0; i < std::size(kAllStatistics); ++i)
        if (kStatisticTable[i].statistic != kAllStatistics[i]) return false;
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
static_assert(statistic_table_checks::inTheOrderOfAllStatistics(),
              "every statistic of kAllStatistics has its row in kStatisticTable, in the same order");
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
