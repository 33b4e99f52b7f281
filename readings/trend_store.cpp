#include "readings/trend_store.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "device/status_log.h"
#include "platform/utc_time.h"

namespace orvanel {

FllBand fllBandOf(char fllState) {
    switch (fllState) {
        case device_format::kLocked:
            return FllBand::Locked;
        case device_format::kUnlocked:
            return FllBand::Unlocked;
        case device_format::kDisabled:
            return FllBand::Disabled;
        case device_format::kHoldover:
            return FllBand::Holdover;
        default:
            return FllBand::Other;
    }
}

const char* fllBandName(FllBand band) {
    switch (band) {
        case FllBand::Locked:
            return "Locked";
        case FllBand::Unlocked:
            return "Unlocked";
        case FllBand::Disabled:
            return "Disabled";
        case FllBand::Holdover:
            return "Holdover";
        case FllBand::Other:
            break;
    }
    return "Unknown";
}

const char* trendBreakText(TrendBreak reason) {
    switch (reason) {
        case TrendBreak::RunStart:
            return "the program was not running";
        case TrendBreak::PortLost:
            return "the port was lost";
        case TrendBreak::NotRead:
            return "the port was not read";
        case TrendBreak::NoLine:
            return "no status line came";
        case TrendBreak::None:
            break;
    }
    return "";
}

QChar fllBandLetter(FllBand band) {
    return band == FllBand::Other ? QLatin1Char('?') : QLatin1Char(fllBandName(band)[0]);
}

double fractionalOffsetPpb(int sampledFrequency) {
    return device_format::fractionalFrequency(sampledFrequency) * 1e9;
}

namespace {
// Which state a column's band shows when its lines differ: the one a user must not miss.
int seriousness(FllBand band) {
    switch (band) {
        case FllBand::Holdover:
            return 4;
        case FllBand::Unlocked:
            return 3;
        case FllBand::Disabled:
            return 2;
        case FllBand::Other:
            return 1;
        case FllBand::Locked:
            return 0;
    }
    return 0;
}
}  // namespace

TrendStore::TrendStore(int capacity) : m_ring(static_cast<std::size_t>(std::max(capacity, 1))) {}

bool TrendStore::append(qint64 timeMs, const TrendFields& fields) {
    if (!utcTextHolds(timeMs)) return false;
    TrendSample sample;
    sample.timeMs = timeMs;
    sample.sampledFrequency = static_cast<std::uint16_t>(std::clamp(fields.sampledFrequency, 0, 0xFFFF));
    sample.dac = static_cast<std::uint16_t>(std::clamp(fields.dac, 0, 0xFFFF));
    sample.timestamp = static_cast<std::uint16_t>(std::clamp(fields.timestamp, 0, 0xFFFF));
    sample.holdover = static_cast<std::uint8_t>(std::clamp(fields.holdoverCounter, 0, 0xFF));
    sample.band = fllBandOf(fields.fllState);
    push(sample);
    return true;
}

int TrendStore::takeOutAfter(qint64 timeMs) {
    // The first line dated after timeMs; those from it on go.
    int from = m_size;
    while (from > 0 && at(from - 1).timeMs > timeMs) --from;
    const int count = m_size - from;
    if (count == 0) return 0;
    if (m_takeOut) m_takeOut(*this, from, timeMs);
    // The lines that stay keep their numbers: each is counted as one appended that many lines
    // earlier, as the appended count does not go back.
    const std::int64_t firstGone = serial(from);
    m_runStarts.erase(std::lower_bound(m_runStarts.begin(), m_runStarts.end(), firstGone), m_runStarts.end());
    for (std::int64_t& start : m_runStarts) start += count;
    m_size = from;
    m_takenOut += count;
    // What follows does not join what went before the lines taken out.
    m_runStartPending = true;
    return count;
}

void TrendStore::push(const TrendSample& sample) {
    // A line dated before the last (the clock went back) starts a run of its own, and the lines
    // dated after it go, so that the lines stay in time order.
    if (!empty() && sample.timeMs < lastTimeMs()) {
        takeOutAfter(sample.timeMs);
        m_runStartPending = true;
    }
    if (m_runStartPending) {
        m_runStartPending = false;
        if (m_appended > 0) m_runStarts.push_back(m_appended);
    }
    if (m_gapPending != TrendBreak::None) {
        if (m_appended > 0) m_gaps.push_back({m_appended, m_gapPending});
        m_gapPending = TrendBreak::None;
    }
    if (m_size < capacity()) {
        m_ring[physical(m_size)] = sample;
        ++m_size;
    } else {
        m_ring[m_head] = sample;  // over the oldest
        m_head = (m_head + 1) % m_ring.size();
    }
    ++m_appended;
    // A run start at the oldest line kept tells nothing any more.
    while (!m_runStarts.empty() && m_runStarts.front() <= serial(0)) m_runStarts.erase(m_runStarts.begin());
    while (!m_gaps.empty() && m_gaps.front().serial <= serial(0)) m_gaps.pop_front();
}

void TrendStore::clear() {
    m_head = 0;
    m_size = 0;
    m_appended = 0;
    m_runStarts.clear();
    m_runStartPending = false;
    m_gaps.clear();
    m_gapPending = TrendBreak::None;
}

void TrendStore::startRun() {
    m_runStartPending = true;
}

void TrendStore::markGap(TrendBreak reason) {
    if (m_gapPending == TrendBreak::None) m_gapPending = reason;
}

void TrendStore::restoreEarlier(const TrendStore& earlier) {
    if (earlier.empty()) return;
    const TrendStore now = *this;
    clear();
    // Lines dropped before those kept still count as appended, in their place.
    const auto skip = [this](std::int64_t dropped) {
        m_appended += dropped;
        for (std::int64_t& start : m_runStarts) start += dropped;
        for (MarkedGap& gap : m_gaps) gap.serial += dropped;
    };
    skip(earlier.appended() - earlier.size());
    for (int i = 0; i < earlier.size(); ++i) {
        if (earlier.startsRun(i)) startRun();
        earlier.takeMarkedGap(i, *this);
        push(earlier.at(i));
    }
    skip(now.appended() - now.size());
    for (int i = 0; i < now.size(); ++i) {
        if (i == 0 || now.startsRun(i)) startRun();
        now.takeMarkedGap(i, *this);
        push(now.at(i));
    }
    m_runStartPending = now.m_runStartPending;
    m_gapPending = now.m_gapPending;
}

bool TrendStore::startsRun(int i) const {
    return i > 0 && std::binary_search(m_runStarts.begin(), m_runStarts.end(), serial(i));
}

std::optional<TrendBreak> TrendStore::markedGap(int i) const {
    const std::int64_t n = serial(i);
    const auto found = std::lower_bound(m_gaps.begin(), m_gaps.end(), n);
    if (found == m_gaps.end() || found->serial != n) return std::nullopt;
    return found->reason;
}

void TrendStore::takeMarkedGap(int i, TrendStore& into) const {
    if (const auto gap = markedGap(i)) into.markGap(*gap);
}

qint64 TrendStore::dueBy(int i) const {
    // The step to the next line's timestamp says whether this line brought an adjustment (the
    // settling window follows it); a step of another size (a cleared counter) says nothing.
    constexpr int kAfterAdjustment = 1 + device_format::kSettlingWindows;
    int windows = 1;
    if (i + 1 < m_size) {
        const int step = device_format::timestampStep(at(i).timestamp, at(i + 1).timestamp);
        if (step == kAfterAdjustment) windows = kAfterAdjustment;
    }
    return at(i).timeMs + windows * device_format::kWindowSeconds * 1000 + kLateMs;
}

TrendBreak TrendStore::breakBefore(int i) const {
    if (i <= 0 || i >= m_size) return TrendBreak::RunStart;
    if (startsRun(i)) return TrendBreak::RunStart;
    if (const auto gap = markedGap(i)) return *gap;
    if (at(i).timeMs > dueBy(i - 1)) return TrendBreak::NoLine;
    return TrendBreak::None;
}

int TrendStore::lowerBound(qint64 timeMs) const {
    int low = 0, high = m_size;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (at(mid).timeMs < timeMs)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

double TrendStore::value(const TrendSample& sample, TrendSeries series) {
    switch (series) {
        case TrendSeries::Offset:
            return sample.band == FllBand::Holdover ? std::numeric_limits<double>::quiet_NaN()
                                                    : sample.offsetPpb();
        case TrendSeries::Dac:
            return sample.dac;
        case TrendSeries::Holdover:
            return sample.holdover;
    }
    return 0;
}

std::vector<double> TrendStore::fractionalFrequencies() const {
    std::vector<double> y;
    fractionalFrequencies(y);
    return y;
}

void TrendStore::fractionalFrequencies(std::vector<double>& y, int begin, int end, bool lockedOnly) const {
    y.clear();
    begin = std::clamp(begin, 0, m_size);
    end = end < 0 ? m_size : std::clamp(end, begin, m_size);
    // Room for every line and a window between each two, so that the buffer seldom grows.
    y.reserve(2 * static_cast<std::size_t>(end - begin));
    const double missing = std::numeric_limits<double>::quiet_NaN();
    // The lines on the device's windows as a log of them is read (whether a missing window is the
    // settling one after an adjustment changes no value); a line of the same window as the one
    // before (a timestamp counter cleared twice) comes after a break.
    WindowPlacement placement;
    for (int i = begin; i < end; ++i) {
        const TrendSample& line = at(i);
        std::optional<StatusLogGap> gap = placement.place(line.timestamp, false);
        if (!gap) gap = placement.placeAfterBreak(line.timestamp);
        y.insert(y.end(), static_cast<std::size_t>(gap->count), missing);
        const bool none = line.band == FllBand::Holdover || (lockedOnly && line.band != FllBand::Locked);
        y.push_back(none ? missing : device_format::fractionalFrequency(line.sampledFrequency));
    }
}

std::vector<TrendColumn> TrendStore::columns(qint64 fromMs, qint64 toMs, int count) const {
    std::vector<TrendColumn> result(static_cast<std::size_t>(std::max(count, 0)));
    if (count <= 0 || toMs <= fromMs || empty()) return result;
    const double msPerColumn = static_cast<double>(toMs - fromMs) / count;
    const int begin = lowerBound(fromMs);
    const int end = lowerBound(toMs);
    std::vector<int> lastLine(result.size(), -1);

    for (int i = begin; i < end; ++i) {
        const TrendSample& sample = at(i);
        const int c = std::min(count - 1, static_cast<int>((sample.timeMs - fromMs) / msPerColumn));
        TrendColumn& column = result[static_cast<std::size_t>(c)];
        const bool followsPrevious = i > begin && joinsPrevious(i);
        for (int s = 0; s < kTrendSeriesCount; ++s) {
            const auto series = static_cast<TrendSeries>(s);
            const double v = value(sample, series);
            if (std::isnan(v)) continue;
            ColumnRange& range = column.series[static_cast<std::size_t>(s)];
            if (range.count == 0) {
                range.first = range.minimum = range.maximum = v;
                range.joinsPrevious = followsPrevious && !std::isnan(value(at(i - 1), series));
            } else {
                range.minimum = std::min(range.minimum, v);
                range.maximum = std::max(range.maximum, v);
            }
            range.last = v;
            range.sum += v;
            ++range.count;
        }
        if (column.count == 0) {
            column.joinsPrevious = followsPrevious;
            column.hasBand = true;
            column.band = sample.band;
        } else if (seriousness(sample.band) > seriousness(column.band)) {
            column.band = sample.band;
        }
        ++column.count;
        lastLine[static_cast<std::size_t>(c)] = i;
    }

    // A state holds from one line to the next, unless the next is too far off to say so.
    int previous = begin - 1;
    for (std::size_t c = 0; c < result.size(); ++c) {
        if (result[c].count > 0) {
            previous = lastLine[c];
            continue;
        }
        const int next = previous + 1;
        if (previous < 0 || next >= m_size) continue;
        const TrendBreak gap = breakBefore(next);
        if (gap == TrendBreak::None) {
            result[c].hasBand = true;
            result[c].band = at(previous).band;
        } else {
            result[c].gap = gap;
        }
    }
    return result;
}

}  // namespace orvanel
