#include "device/status_log.h"

#include <cstdio>

namespace orvanel {

namespace status_log_detail {
namespace {
constexpr std::array<std::int8_t, 256> makeHex() {
    std::array<std::int8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = -1;
    for (int c = 0; c < 10; ++c) t[static_cast<std::size_t>('0' + c)] = static_cast<std::int8_t>(c);
    for (int c = 0; c < 6; ++c) {
        t[static_cast<std::size_t>('A' + c)] = static_cast<std::int8_t>(10 + c);
        t[static_cast<std::size_t>('a' + c)] = static_cast<std::int8_t>(10 + c);
    }
    return t;
}
}  // namespace
const std::array<std::int8_t, 256> kHex = makeHex();

bool ownLine(const char* p) {
    if (p[36] != '\r' || p[37] != '\n') return false;
    // Bytes below 0x20 are rare in a status line; only CR, LF and Ctrl-Z end one.
    for (int i = 0; i < 36; ++i) {
        const char c = p[i];
        if (static_cast<unsigned char>(c) < 0x20 && (c == '\r' || c == '\n' || c == 0x1A)) return false;
    }
    return true;
}
}  // namespace status_log_detail

int StatusLogLine::hexField(int at, int digits) const {
    if (at < 0 || digits < 1 || digits > 4 || at + digits > size) return -1;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = status_log_detail::kHex[static_cast<unsigned char>(text[at + i])];
        if (d < 0) return -1;
        value = value << 4 | d;
    }
    return value;
}

bool isStatusLogLine(const char* text, std::size_t size) {
    if (size < static_cast<std::size_t>(status_log::kPlacedLength)) return false;
    const char state = text[status_log::kFllStateAt];
    if (state != 'L' && state != 'U' && state != 'D' && state != 'H') return false;
    return status_log_detail::hex4(text + status_log::kSampledFrequencyAt) >= 0 &&
           status_log_detail::hex4(text + status_log::kTimestampAt) >= 0;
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
    if (m_last < 0) {
        m_last = 0;
        m_lastStamp = stamp;
        return {StatusLogGap::Missing, 0, 0};
    }
    const int step = (stamp - m_lastStamp) & (status_log::kTimestampModulus - 1);
    if (step == 0) {
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04X", stamp);
        throw StatusLogError(
            QStringLiteral("line %1: timestamp '%2' repeats the line before").arg(number).arg(QLatin1String(digits)),
            number);
    }
    const std::int64_t missing = step - 1;
    const std::int64_t allowed = status_log::kMaxMissingPerStep + status_log::kMissingPerLine * m_counts.lines -
                                 m_counts.settling - m_counts.missing;
    StatusLogGap gap{StatusLogGap::Missing, m_last + 1, missing};
    if (missing > status_log::kMaxMissingPerStep || missing > allowed) {
        // Back (a cleared counter, another run appended) or too far: the runs are joined with one
        // window between them, so that no difference of adjacent values spans the join.
        gap = {StatusLogGap::Break, m_last + 1, 1};
        ++m_counts.breaks;
    } else if (missing == 1 && m_lastAdjusted) {
        gap.kind = StatusLogGap::Settling;
        ++m_counts.settling;
    } else {
        m_counts.missing += missing;
    }
    m_last = gap.first + gap.count;
    m_lastStamp = stamp;
    return gap;
}

}  // namespace orvanel
