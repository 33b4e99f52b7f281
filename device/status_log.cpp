/*
 * Turns the stamps of successive status lines into window numbers, and refuses text that cannot be
 * placed. A stamp becomes a step from the line before, the step becomes a gap, and the gap moves
 * the last window on. Lines must come in record order, since each is measured against the state
 * the one before left. The reader adds the line number and throws where the placement returns
 * nothing.
 */
#include "device/status_log.h"

#include <cstdio>

namespace orvanel {

int StatusLogLine::hexField(int at, int digits) const {
    // At most four digits keep the value within 0 to 65535, so -1 can only mean failure.
    if (at < 0 || digits < 1 || digits > 4 || at + digits > size) return -1;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = hex::digit(text[at + i]);
        if (d < 0) return -1;
        value = value << 4 | d;
    }
    return value;
}

// Makes the tests of StatusLogReader::take but answers false where that throws; the two must stay
// in step.
bool isStatusLogLine(const char* text, std::size_t size) {
    using namespace device_format;
    // Must come first: the reads below use fixed offsets without checking the length.
    if (size < static_cast<std::size_t>(kPlacedLength)) return false;
    if (!isFllState(text[kFllState.at])) return false;
    return hex::read4(text + kSampledFrequency.at) >= 0 && hex::read4(text + kTimestamp.at) >= 0;
}

std::optional<StatusLogGap> WindowPlacement::place(int stamp, bool afterAdjustment) {
    const std::int64_t step = m_last < 0 ? 1 : device_format::timestampStep(m_lastStamp, stamp);
    const std::optional<StatusLogGap> gap = placeStep(step, afterAdjustment);
    // A refused stamp leaves the placement as it was.
    if (gap) m_lastStamp = stamp;
    return gap;
}

std::optional<StatusLogGap> WindowPlacement::placeStep(std::int64_t step, bool afterAdjustment) {
    using namespace device_format;
    if (m_last < 0) return advance({StatusLogGap::Missing, 0, 0});
    if (step < 1) return std::nullopt;
    const std::int64_t missing = step - 1;
    // Each line placed raises the allowance and windows already counted lower it, so many gaps
    // within the step limit still cannot stretch the record without bound.
    const std::int64_t allowed =
        kMaxMissingPerStep + kMissingPerLine * m_counts.lines - m_counts.settling - m_counts.missing;
    // Back (a cleared counter, another run appended) or too far.
    if (missing > kMaxMissingPerStep || missing > allowed) {
        ++m_counts.breaks;
        return advance({StatusLogGap::Break, m_last + 1, 1});
    }
    // A gap of any other length counts wholly as missing, even after an adjustment.
    if (missing == kSettlingWindows && afterAdjustment) {
        ++m_counts.settling;
        return advance({StatusLogGap::Settling, m_last + 1, missing});
    }
    m_counts.missing += missing;
    return advance({StatusLogGap::Missing, m_last + 1, missing});
}

StatusLogGap WindowPlacement::placeAfterBreak(int stamp) {
    m_lastStamp = stamp;
    if (m_last < 0) return advance({StatusLogGap::Missing, 0, 0});
    ++m_counts.breaks;
    return advance({StatusLogGap::Break, m_last + 1, 1});
}

StatusLogGap WindowPlacement::advance(StatusLogGap gap) {
    // The line takes the window after its gap: with the last on 9, a step of 4 gives first 10,
    // count 3 and window 13.
    m_last = gap.first + gap.count;
    ++m_counts.lines;
    return gap;
}

namespace {
QString shown(const char* text, std::size_t size, bool cut) {
    constexpr std::size_t kShown = 40;
    QString s = QString::fromLatin1(text, static_cast<int>(std::min(size, kShown)));
    for (QChar& c : s)
        if (!c.isPrint()) c = QLatin1Char('?');
    return QLatin1Char('\'') + s + (cut || size > kShown ? QStringLiteral("...'") : QStringLiteral("'"));
}
}  // namespace

void StatusLogReader::refuse(const char* text, std::size_t size, std::int64_t number, bool cut) {
    throw StatusLogError(QStringLiteral("line %1: not a status line: %2").arg(number).arg(shown(text, size, cut)),
                         number);
}

StatusLogGap StatusLogReader::place(int stamp, std::int64_t number) {
    if (const std::optional<StatusLogGap> gap = m_placement.place(stamp, m_lastAdjusted)) return *gap;
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", stamp);
    throw StatusLogError(QStringLiteral("line %1: timestamp '%2' repeats the line before")
                             .arg(number)
                             .arg(QLatin1String(digits)),
                         number);
}

StatusLogReader::Counts StatusLogReader::counts() const {
    const WindowPlacement::Counts& placed = m_placement.counts();
    return {placed.lines, m_holdover, placed.settling, placed.missing, placed.breaks};
}

}  // namespace orvanel
