#include "analysis/stability_input.h"

#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "logging/dac_trend.h"
#include "monitor/frequency_stats.h"

namespace orvanel::analysis {

namespace {

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
constexpr char kCtrlZ = 0x1A;
constexpr std::int64_t kBlock = 1 << 20;

[[noreturn]] void fail(std::int64_t line, const QString& what) {
    throw InputError(line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(what) : what, line);
}

QString shown(const char* text, std::size_t size) {
    const auto kept = static_cast<int>(std::min<std::size_t>(size, 40));
    QString s = QString::fromLatin1(text, kept);
    for (QChar& c : s)
        if (!c.isPrint()) c = QLatin1Char('?');
    return QLatin1Char('\'') + s + (size > 40 ? QStringLiteral("...'") : QStringLiteral("'"));
}

int hex4(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const int a = dac_detail::kHexDigit[u[0]], b = dac_detail::kHexDigit[u[1]];
    const int c = dac_detail::kHexDigit[u[2]], d = dac_detail::kHexDigit[u[3]];
    return (a | b | c | d) < 0 ? -1 : (a << 12) | (b << 8) | (c << 4) | d;
}

// Splits a file into lines: a line ends at CR (one LF right after it is skipped), and, when
// lfEndsLine, at a lone LF too; Ctrl-Z ends the file as its end does. onLine(text, size, number).
template <class OnLine>
void readLines(const QString& path, bool lfEndsLine, const ProgressHook& progress, OnLine onLine) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw InputError(QStringLiteral("cannot open: %1").arg(file.errorString()), 0);
    const std::int64_t total = file.size();
    std::vector<char> block(static_cast<std::size_t>(kBlock));
    std::string carry;
    bool started = false;  // a line is open in carry
    bool afterCr = false;
    std::int64_t number = 0, done = 0;
    for (;;) {
        if (progress.isCancelled()) throw InputError(QStringLiteral("cancelled"), 0);
        const qint64 got = file.read(block.data(), kBlock);
        if (got < 0) throw InputError(QStringLiteral("cannot read: %1").arg(file.errorString()), 0);
        if (got == 0) break;
        done += got;
        const char* p = block.data();
        const char* end = p + got;
        bool ended = false;
        if (afterCr) {
            afterCr = false;
            if (*p == '\n') ++p;
        }
        while (p < end) {
            if (!started) {
                // The lines the program logs: 36 characters, CR, LF.
                while ((end - p >= 48 && dac_detail::deviceLine48(p)) ||
                       (end - p >= 38 && dac_detail::deviceLine38(p))) {
                    if (lfEndsLine && std::memchr(p, '\n', 36)) break;
                    onLine(p, std::size_t{36}, ++number);
                    p += 38;
                }
                if (p >= end) break;
            }
            const char* t = p;
            while (t < end && *t != '\r' && *t != kCtrlZ && !(lfEndsLine && *t == '\n')) ++t;
            if (t == end) {
                carry.append(p, static_cast<std::size_t>(end - p));
                started = true;
                break;
            }
            if (started) {
                carry.append(p, static_cast<std::size_t>(t - p));
                onLine(carry.data(), carry.size(), ++number);
                carry.clear();
                started = false;
            } else if (*t != kCtrlZ || t > p) {
                onLine(p, static_cast<std::size_t>(t - p), ++number);
            }
            if (*t == kCtrlZ) {
                ended = true;
                break;
            }
            p = t + 1;
            if (*t == '\r') {
                if (p == end)
                    afterCr = true;
                else if (*p == '\n')
                    ++p;
            }
        }
        if (progress.report) progress.report(done, total);
        if (ended) {
            started = false;
            break;
        }
    }
    if (started) onLine(carry.data(), carry.size(), ++number);
}

std::string_view trimmed(const char* text, std::size_t size) {
    std::size_t a = 0, b = size;
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return {text + a, b - a};
}

FrequencyData readLog(const QString& path, const ProgressHook& progress) {
    FrequencyData data;
    data.kind = InputKind::Log;
    // Reserved, not touched: pages that no sample reaches cost nothing.
    data.y.reserve(static_cast<std::size_t>(QFileInfo(path).size() / 38 * 2 + 64));
    std::int64_t last = -1;  // unwrapped timestamp of the line before
    std::int64_t lastSample = -1;
    readLines(path, false, progress, [&](const char* text, std::size_t size, std::int64_t number) {
        if (size == 0) return;  // a blank line carries no window
        ++data.lines;
        const char state = size >= 33 ? text[0] : '\0';
        const int v = hex4(text + 14 * (size >= 33)), stamp = hex4(text + 29 * (size >= 33));
        if ((state != 'L' && state != 'U' && state != 'D' && state != 'H') || v < 0 || stamp < 0)
            fail(number, QStringLiteral("not a status line: %1").arg(shown(text, size)));
        // The timestamp counts windows modulo 65536: each line moves it on by 1 to 65535.
        std::int64_t window = stamp;
        if (last >= 0) {
            const int step = (stamp - static_cast<int>(last & 0xFFFF)) & 0xFFFF;
            if (step == 0)
                fail(number, QStringLiteral("timestamp %1 repeats the line before").arg(shown(text + 29, 4)));
            window = last + step;
        }
        last = window;
        if (state == 'H') {
            ++data.holdover;
            return;
        }
        // Windows between the sample before and this one are gaps.
        if (lastSample >= 0)
            for (std::int64_t w = lastSample + 1; w < window; ++w) data.y.push_back(kGap);
        const bool five = v >= FrequencyStatistics::kFiveMegahertzFrom;
        const int nominal = five ? FrequencyStatistics::kNominal5MHz : FrequencyStatistics::kNominal10MHz;
        const double pulses = five ? FrequencyStatistics::kPulses5MHz : FrequencyStatistics::kPulses10MHz;
        data.y.push_back((v - nominal) / pulses);
        lastSample = window;
    });
    data.tau0 = 16;
    for (double v : data.y)
        if (std::isnan(v)) ++data.gaps;
    return data;
}

FrequencyData readNumbers(const QString& path, const InputOptions& options, const ProgressHook& progress) {
    FrequencyData data;
    data.kind = *options.kind;
    data.y.reserve(static_cast<std::size_t>(QFileInfo(path).size() / 4 + 64));
    readLines(path, true, progress, [&](const char* text, std::size_t size, std::int64_t number) {
        const std::string_view s = trimmed(text, size);
        if (s.empty() || s.front() == '#') return;
        ++data.lines;
        const char* first = s.data();
        const char* last = s.data() + s.size();
        if (*first == '+') ++first;
        double value = 0;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || ptr != last || std::isinf(value) || first == last || *first == '+')
            fail(number, QStringLiteral("%1 is not a number").arg(shown(s.data(), s.size())));
        data.y.push_back(value);
    });
    if (data.kind == InputKind::Phase) {
        const double tau0 = data.tau0 = options.tau0.value_or(1.0);
        for (std::size_t i = 0; i + 1 < data.y.size(); ++i) data.y[i] = (data.y[i + 1] - data.y[i]) / tau0;
        if (!data.y.empty()) data.y.pop_back();
    } else if (options.nominal) {
        for (double& v : data.y) v = v / *options.nominal - 1;
    }
    return data;
}

}  // namespace

bool isStatusLine(const char* text, std::size_t size) {
    if (size < 33) return false;
    const char state = text[0];
    if (state != 'L' && state != 'U' && state != 'D' && state != 'H') return false;
    return hex4(text + 14) >= 0 && hex4(text + 29) >= 0;
}

InputKind detectInputKind(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw InputError(QStringLiteral("cannot open: %1").arg(file.errorString()), 0);
    const QByteArray head = file.read(256);
    qsizetype end = 0;
    while (end < head.size() && head[end] != '\r' && head[end] != '\n' && head[end] != kCtrlZ) ++end;
    return isStatusLine(head.constData(), static_cast<std::size_t>(end)) ? InputKind::Log
                                                                         : InputKind::Frequency;
}

FrequencyData readFrequencyData(const QString& path, const InputOptions& given,
                                const ProgressHook& progress) {
    InputOptions options = given;
    if (!options.kind) options.kind = detectInputKind(path);
    if (options.tau0 && !(*options.tau0 > 0 && std::isfinite(*options.tau0)))
        throw InputError(QStringLiteral("the sample interval must be a positive number of seconds"), 0);
    if (options.nominal && !(*options.nominal > 0 && std::isfinite(*options.nominal)))
        throw InputError(QStringLiteral("the nominal frequency must be a positive number of hertz"), 0);
    FrequencyData data =
        *options.kind == InputKind::Log ? readLog(path, progress) : readNumbers(path, options, progress);
    if (options.tau0) data.tau0 = *options.tau0;
    data.gaps = 0;
    for (double v : data.y)
        if (std::isnan(v)) ++data.gaps;
    if (static_cast<std::int64_t>(data.y.size()) - data.gaps < 2)
        throw InputError(QStringLiteral("too few values: %1 frequency values, at least 2 are needed")
                             .arg(static_cast<std::int64_t>(data.y.size()) - data.gaps),
                         0);
    return data;
}

QByteArray formatCsv(const std::vector<StabilityPoint>& points) {
    QByteArray out("statistic,af,tau,n,alpha,sigma_min,sigma,sigma_max\n");
    char buffer[64];
    auto number = [&](double v) {
        const auto [ptr, ec] =
            std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 10);
        out.append(buffer, ptr - buffer);
    };
    for (const auto& p : points) {
        out += statisticName(p.statistic).toLatin1() + ',' +
               QByteArray::number(static_cast<qlonglong>(p.af)) + ',';
        number(p.tau);
        out +=
            ',' + QByteArray::number(static_cast<qlonglong>(p.n)) + ',' + QByteArray::number(p.alpha) + ',';
        number(p.sigmaMin);
        out += ',';
        number(p.sigma);
        out += ',';
        number(p.sigmaMax);
        out += '\n';
    }
    return out;
}

QByteArray formatFrequencySeries(const std::vector<double>& y) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(y.size() * 20));
    char buffer[64];
    for (double v : y) {
        if (std::isnan(v)) {
            out.append("nan\n");
            continue;
        }
        const auto [ptr, ec] =
            std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 12);
        out.append(buffer, ptr - buffer);
        out.append('\n');
    }
    return out;
}

}  // namespace orvanel::analysis
