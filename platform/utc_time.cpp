/*
 * Converts between milliseconds since the epoch and the fixed-width UTC text with integer
 * arithmetic alone. Writing clamps the time, splits it into a day number and the time within that
 * day, and puts the fields through one advancing pointer. Reading checks length and separators,
 * then digits and ranges, and only then computes.
 */
#include "platform/utc_time.h"

#include <algorithm>

namespace orvanel {

namespace {
constexpr qint64 kDayMs = 86400000;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Years run from March here, so that a leap day comes last; January and February belong to the
    // year before.
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1 and year 399 within it.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

void civilFromDays(qint64 z, qint64& y, unsigned& m, unsigned& d) {
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing: day 1460, a 29 February, gives 1459 / 365 = 3, not
    // 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<qint64>(yoe) + era * 400 + (m <= 2);
}

unsigned daysInMonth(qint64 y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

void put(char*& at, qint64 value, int digits) {
    // Fills from the right, so short values get leading zeros; the value must not be negative.
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    at += digits;
}

// The digits at text[from, from + digits), or -1.
int digitsAt(const char* text, int from, int digits) {
    int value = 0;
    for (int i = from; i < from + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}
}  // namespace

QByteArray formatUtcMs(qint64 ms) {
    ms = std::clamp(ms, kUtcTextFirstMs, kUtcTextLastMs);
    qint64 days = ms / kDayMs, rest = ms % kDayMs;
    // Division truncates towards zero: -1 ms becomes day -1 with rest 86399999, which is
    // 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += kDayMs;
        --days;
    }
    qint64 y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    QByteArray text(kUtcTextLength, '\0');
    char* at = text.data();
    put(at, y, 4);
    *at++ = '-';
    put(at, m, 2);
    *at++ = '-';
    put(at, d, 2);
    *at++ = 'T';
    put(at, rest / 3600000, 2);
    *at++ = ':';
    put(at, rest / 60000 % 60, 2);
    *at++ = ':';
    put(at, rest / 1000 % 60, 2);
    *at++ = '.';
    put(at, rest % 1000, 3);
    *at = 'Z';
    return text;
}

std::optional<qint64> parseUtcMs(const char* t, qsizetype size) {
    // The length is tested first, so the fixed positions read here and below lie within the text.
    if (size != kUtcTextLength || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t[19] != '.' || t[23] != 'Z')
        return std::nullopt;
    const int y = digitsAt(t, 0, 4), mo = digitsAt(t, 5, 2), d = digitsAt(t, 8, 2), h = digitsAt(t, 11, 2),
              mi = digitsAt(t, 14, 2), s = digitsAt(t, 17, 2), ms = digitsAt(t, 20, 3);
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ms < 0)
        return std::nullopt;
    // Needs the month already checked, as it indexes the table of days.
    if (static_cast<unsigned>(d) > daysInMonth(y, static_cast<unsigned>(mo))) return std::nullopt;
    return daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kDayMs +
           ((h * 60 + mi) * 60 + s) * qint64(1000) + ms;
}

}  // namespace orvanel
