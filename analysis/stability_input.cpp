#include "analysis/stability_input.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "device/status_log.h"

namespace orvanel::analysis {

namespace {

// NaN compares unequal even to itself, so gaps have to be found with std::isnan, not with ==.
constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
constexpr char kCtrlZ = 0x1A;
constexpr std::int64_t kBlock = 1 << 20;

// The line number goes into the text only when it is above 0, but is passed on in the exception
// either way.
[[noreturn]] void fail(std::int64_t line, const QString& what) {
    throw InputError(line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(what) : what, line);
}

// Latin-1 gives one character per byte, so even binary content can be quoted. At most 40 bytes are
// shown, and "..." marks a cut.
QString shown(const char* text, std::size_t size) {
    const auto kept = static_cast<int>(std::min<std::size_t>(size, 40));
    QString s = QString::fromLatin1(text, kept);
    for (QChar& c : s)
        if (!c.isPrint()) c = QLatin1Char('?');
    return QLatin1Char('\'') + s + (size > 40 ? QStringLiteral("...'") : QStringLiteral("'"));
}

// The input, read once from its start to its end: the first block is read ahead to tell the kind
// of data, and handed on before the rest, so that a pipe (a FIFO, a process's output) is read as
// a file is.
class Blocks {
public:
    Blocks(QIODevice& device, qint64 size, const ProgressHook& progress)
        : m_device(device), m_size(size), m_progress(progress), m_block(static_cast<std::size_t>(kBlock)) {}
    // The first block, read ahead (empty for an empty input).
    std::pair<const char*, std::size_t> first() {
        if (!m_ahead) {
            m_ahead = true;
            m_aheadSize = next();
        }
        return {m_block.data(), m_aheadSize};
    }
    // onBlock(bytes, size) for each block, from the first; false from it ends the reading.
    template <class OnBlock>
    void read(OnBlock onBlock) {
        std::size_t got = first().second;
        for (;;) {
            if (got == 0) break;
            if (!onBlock(m_block.data(), got)) break;
            if (m_progress.report) m_progress.report(m_done, m_size);
            got = next();
        }
    }

private:
    std::size_t next() {
        if (m_progress.isCancelled()) throw InputError(QStringLiteral("cancelled"), 0);
        const qint64 got = m_device.read(m_block.data(), kBlock);
        if (got < 0) throw InputError(QStringLiteral("cannot read: %1").arg(m_device.errorString()), 0);
        m_done += got;
        return static_cast<std::size_t>(got);
    }
    QIODevice& m_device;
    qint64 m_size;
    const ProgressHook& m_progress;
    std::vector<char> m_block;
    bool m_ahead = false;
    std::size_t m_aheadSize = 0;
    std::int64_t m_done = 0;
};

// The lines of a data file, split by the plain text rules: a line longer than kLongestDataLine is
// refused as soon as it is seen to be.
template <class OnLine>
struct DataLines {
    // Held by reference: the callable must outlive the DataLines that points to it.
    OnLine& onLine;
    void line(const char* text, std::size_t size, std::int64_t number) { onLine(text, size, number); }
    [[noreturn]] void tooLong(const char*, std::size_t, std::int64_t number) {
        fail(number, QStringLiteral("longer than %1 characters").arg(kLongestDataLine));
    }
};

// Room for the values a file of this size may hold, up to 4M: a huge file (or a sparse one) makes
// the vector grow as values come, not reserve address space by its size.
std::size_t reserveFor(std::int64_t estimate) {
    // The lower bound is 64 values, the upper 4,194,304: a 10 byte file of numbers is estimated at
    // 2 values and gets room for 64.
    return static_cast<std::size_t>(std::clamp<std::int64_t>(estimate, 64, std::int64_t{1} << 22));
}

FrequencyData readLog(Blocks& blocks, qint64 size) {
    FrequencyData data;
    data.kind = InputKind::Log;
    data.tau0 = device_format::kWindowSeconds;
    // Reserved, not touched: pages that no sample reaches cost nothing.
    data.y.reserve(reserveFor(size / device_format::kStatusLineLength * 2));
    // Windows without a sample (gaps, holdover lines) are kept back until the next sample, so that
    // the series starts and ends with one. A gap with a holdover line or a break in it is long,
    // whatever its length: the oscillator ran on its own, or the record was broken.
    struct Sink {
        FrequencyData& data;
        std::int64_t pending = 0;
        bool pendingLong = false;
        void gap(const StatusLogGap& g) {
            if (data.y.empty()) return;
            pending += g.count;
            pendingLong = pendingLong || g.kind == StatusLogGap::Break;
        }
        void line(const StatusLogLine& l) {
            if (l.holdover()) {
                if (!data.y.empty()) {
                    ++pending;
                    pendingLong = true;
                }
                return;
            }
            if (pending) {
                if (pendingLong) data.marks.longGaps.push_back(static_cast<std::int64_t>(data.y.size()));
                data.y.insert(data.y.end(), static_cast<std::size_t>(pending), kGap);
            }
            pending = 0;
            pendingLong = false;
            data.y.push_back(l.fractionalFrequency());
        }
    } sink{data};
    StatusLogReader reader;
    try {
        blocks.read([&](const char* p, std::size_t n) { return reader.feed(p, n, sink); });
        reader.finish(sink);
    } catch (const StatusLogError& e) {
        throw InputError(e.message(), e.line());
    }
    const auto& counts = reader.counts();
    data.lines = counts.lines;
    data.holdover = counts.holdover;
    data.settling = counts.settling;
    data.missing = counts.missing;
    data.breaks = counts.breaks;
    return data;
}

// One number of a data line; "nan" is a gap.
double parseNumber(const char* first, const char* last, std::int64_t number) {
    const char* from = first;
    // std::from_chars takes a leading minus but no plus, so a plus is skipped by hand.
    if (from < last && *from == '+') ++from;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(from, last, value);
    // The whole text was a number but does not fit a double, such as 1e999. With other characters
    // after it, the check below reports it as not a number.
    if (ec == std::errc::result_out_of_range && ptr == last)
        fail(number, QStringLiteral("%1 is out of range").arg(shown(first, static_cast<std::size_t>(last - first))));
    // After the skipped plus, from_chars would read "+-5" as -5; a second sign is refused here.
    const bool signTwice = from != first && from < last && (*from == '+' || *from == '-');
    // ptr != last refuses trailing characters, as in "1.5x" or "1,5". Infinity is refused although
    // from_chars reads it; NaN passes and becomes a gap.
    if (ec != std::errc() || ptr != last || std::isinf(value) || from == last || signTwice)
        fail(number, QStringLiteral("%1 is not a number").arg(shown(first, static_cast<std::size_t>(last - first))));
    return value;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Time stamps and values of two-column data, placed on windows of tau0 as a log's lines are on
// the device's windows: missing windows are gaps, and a longer step is a break.
WindowPlacement::Counts place(const std::vector<double>& t, std::vector<double>& v, double tau0,
                              const std::vector<std::int64_t>& lines, std::vector<std::int64_t>& breaks) {
    std::vector<double> placed;
    placed.reserve(v.size() + 64);
    WindowPlacement placement;
    double origin = t.empty() ? 0 : t[0];
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double step =
            i == 0 ? 1 : std::nearbyint((t[i] - origin) / tau0) - static_cast<double>(placement.window());
        if (step < 1)
            fail(lines[i],
                 QStringLiteral("time stamp %1 lies within half a sample interval of the line before's")
                     .arg(t[i], 0, 'g', 15));
        // A step beyond any gap is a break whatever its size.
        const auto windows = static_cast<std::int64_t>(std::min(step, 1e15));
        const StatusLogGap gap = *placement.placeStep(windows, false);
        if (gap.kind == StatusLogGap::Break) breaks.push_back(static_cast<std::int64_t>(placed.size()));
        placed.insert(placed.end(), static_cast<std::size_t>(gap.count), kGap);
        if (gap.kind == StatusLogGap::Break) origin = t[i] - tau0 * static_cast<double>(placement.window());
        placed.push_back(v[i]);
    }
    v.swap(placed);
    return placement.counts();
}

// Phase values to fractional frequency: a run of up to kShortGapValues missing phase values
// between two known ones is interpolated linearly (the frequency across it is the mean the two
// known phases give, exactly what the record says), and those frequency values are marked filled;
// a longer run, one at either end or one at a break stays a gap, marked long.
void phaseToFrequency(FrequencyData& data, const std::vector<std::int64_t>& breaks) {
    std::vector<double>& x = data.y;
    const auto size = static_cast<std::int64_t>(x.size());
    std::size_t nextBreak = 0;
    for (std::int64_t k = 0; k < size;) {
        if (!std::isnan(x[static_cast<std::size_t>(k)])) {
            ++k;
            continue;
        }
        std::int64_t end = k + 1;
        while (end < size && std::isnan(x[static_cast<std::size_t>(end)])) ++end;
        while (nextBreak < breaks.size() && breaks[nextBreak] < k) ++nextBreak;
        const bool broken = nextBreak < breaks.size() && breaks[nextBreak] < end;
        if (k > 0 && end < size && end - k <= analysis::kShortGapValues && !broken) {
            const double before = x[static_cast<std::size_t>(k - 1)],
                         after = x[static_cast<std::size_t>(end)];
            const double span = static_cast<double>(end - k + 1);
            for (std::int64_t j = k; j < end; ++j)
                x[static_cast<std::size_t>(j)] =
                    before + (after - before) * static_cast<double>(j - k + 1) / span;
            // The frequency values from k - 1 to end - 1 come from interpolated phase.
            data.marks.filled.emplace_back(k - 1, end - k + 1);
            data.interpolated += end - k;
        } else if (k > 0) {
            data.marks.longGaps.push_back(k - 1);  // the first frequency value the gap leaves out
        }
        k = end;
    }
    const double tau0 = data.tau0;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) x[i] = (x[i + 1] - x[i]) / tau0;
    if (!x.empty()) x.pop_back();
}

// The sample interval of time stamps: the lower median of their steps (of the first 100,001), refined by
// a least-squares line through the stamps against the windows that step puts them in, so that the
// jitter of a counter's clock averages out.
double sampleInterval(const std::vector<double>& t) {
    std::vector<double> steps;
    for (std::size_t i = 1; i < t.size() && steps.size() < 100000; ++i) steps.push_back(t[i] - t[i - 1]);
    // A single stamp has no step to measure, so the interval is taken as 1 second.
    if (steps.empty()) return 1;
    // The lower median: gaps make steps longer, never shorter.
    auto middle = steps.begin() + static_cast<std::ptrdiff_t>((steps.size() - 1) / 2);
    // Of 4 steps this takes the second smallest, of 3 the middle one. Only that element needs its
    // sorted place, so a full sort is avoided.
    std::nth_element(steps.begin(), middle, steps.end());
    const double median = *middle;
    if (!(median > 0)) return median;
    const std::size_t n = std::min<std::size_t>(t.size(), 100001);
    long double sk = 0, st = 0, skk = 0, skt = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // k counts whole median steps since the first stamp, so a gap advances k along with the
        // time and does not bend the line. Subtracting t[0] keeps the sums small for stamps that
        // are large numbers.
        const long double k = std::nearbyint((t[i] - t[0]) / median), dt = t[i] - t[0];
        sk += k;
        st += dt;
        skk += k * k;
        skt += k * dt;
    }
    // The slope of time against k. Stamps 0, 1.1, 2, 3 have a median step of 1; n = 4 and the sums
    // are sk 6, st 6.1, skk 14, skt 14.1, so the slope is (56.4 - 36.6) / (56 - 36) = 0.99.
    const long double denominator = n * skk - sk * sk;
    const double fitted = denominator > 0 ? static_cast<double>((n * skt - sk * st) / denominator) : median;
    // A fit that differs from the median by a quarter or more is dropped for the median.
    return std::fabs(fitted / median - 1) < 0.25 ? fitted : median;
}

FrequencyData readNumbers(Blocks& blocks, qint64 size, const InputOptions& options) {
    FrequencyData data;
    data.kind = *options.kind;
    std::vector<double> times;
    std::vector<std::int64_t> timeLines;  // the line of each time stamp, for messages
    std::vector<std::int64_t> breaks;     // where placing the stamps put a break
    int columns = 0;                      // of the first data line
    std::int64_t firstLine = 0;
    data.y.reserve(reserveFor(size / 4));
    auto onLine = [&](const char* text, std::size_t size, std::int64_t number) {
        const char* p = text;
        const char* end = text + size;
        while (p < end && isBlank(*p)) ++p;
        if (p == end || *p == '#') return;
        const char* a = p;
        while (p < end && !isBlank(*p)) ++p;
        const char* aEnd = p;
        while (p < end && isBlank(*p)) ++p;
        const char* b = p;
        while (p < end && !isBlank(*p)) ++p;
        const char* bEnd = p;
        while (p < end && isBlank(*p)) ++p;
        const int here = b == bEnd ? 1 : 2;
        if (p != end)
            fail(number, QStringLiteral("%1 has more than two columns").arg(shown(a, static_cast<std::size_t>(end - a))));
        if (columns == 0) {
            columns = here;
            firstLine = number;
        } else if (here != columns) {
            fail(number, QStringLiteral("%1 column%2 where line %3 has %4")
                             .arg(here)
                             .arg(QLatin1String(here == 1 ? "" : "s"))
                             .arg(firstLine)
                             .arg(columns));
        }
        ++data.lines;
        if (here == 1) {
            data.y.push_back(parseNumber(a, aEnd, number));
            return;
        }
        const double t = parseNumber(a, aEnd, number);
        if (!std::isfinite(t)) fail(number, QStringLiteral("the time stamp is not a number"));
        times.push_back(t);
        timeLines.push_back(number);
        data.y.push_back(parseNumber(b, bEnd, number));
    };
    TextLines<PlainText> text(kLongestDataLine);
    DataLines<decltype(onLine)> lines{onLine};
    blocks.read([&](const char* p, std::size_t n) { return text.feed(p, n, lines); });
    text.finish(lines);

    if (columns == 2) {
        data.timeStamped = true;
        data.time = options.time;
        if (!data.time)
            data.time = times[0] >= 10000 && times[0] < 100000 ? TimeStamps::Mjd : TimeStamps::Seconds;
        if (*data.time == TimeStamps::Mjd)
            for (double& t : times) t *= 86400;
        for (std::size_t i = 1; i < times.size(); ++i)
            if (!(times[i] > times[i - 1]))
                fail(timeLines[i], QStringLiteral("time stamp %1 is not after the line before's")
                                       .arg(*data.time == TimeStamps::Mjd ? times[i] / 86400 : times[i], 0, 'g', 15));
        const double tau0 = options.tau0.value_or(sampleInterval(times));
        data.tau0 = tau0;
        const WindowPlacement::Counts placed = place(times, data.y, tau0, timeLines, breaks);
        data.missing = placed.missing;
        data.breaks = placed.breaks;
    } else {
        data.tau0 = options.tau0.value_or(1.0);
    }
    if (data.kind == InputKind::Phase) {
        data.phaseValues = 0;
        for (double v : data.y) data.phaseValues += !std::isnan(v);
        phaseToFrequency(data, breaks);
    } else {
        if (options.nominal)
            for (double& v : data.y) v = v / *options.nominal - 1;
        // A break is a long gap, however short the placement left it.
        data.marks.longGaps = breaks;
    }
    return data;
}

}  // namespace

bool isStatusLine(const char* text, std::size_t size) {
    return isStatusLogLine(text, size);
}

namespace {
// The kind of data whose first block this is: a log when its first line is a status line.
InputKind kindOf(const char* p, std::size_t size) {
    if (size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
        size -= 3;
    }
    std::size_t end = 0;
    while (end < size && end < 256 && p[end] != '\r' && p[end] != '\n' && p[end] != kCtrlZ) ++end;
    return isStatusLine(p, end) ? InputKind::Log : InputKind::Frequency;
}
}  // namespace

InputKind detectInputKind(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw InputError(QStringLiteral("cannot open: %1").arg(file.errorString()), 0);
    const QByteArray head = file.read(256 + 3);
    return kindOf(head.constData(), static_cast<std::size_t>(head.size()));
}

FrequencyData readFrequencyData(QIODevice& device, const InputOptions& given, const ProgressHook& progress) {
    InputOptions options = given;
    if (options.tau0 && !(*options.tau0 > 0 && std::isfinite(*options.tau0)))
        throw InputError(QStringLiteral("the sample interval must be a positive number of seconds"), 0);
    if (options.nominal && !(*options.nominal > 0 && std::isfinite(*options.nominal)))
        throw InputError(QStringLiteral("the nominal frequency must be a positive number of hertz"), 0);
    // A pipe has no size: its values are reserved as they come.
    const qint64 size = device.isSequential() ? 0 : device.size();
    Blocks blocks(device, size, progress);
    if (!options.kind) {
        const auto [p, n] = blocks.first();
        options.kind = kindOf(p, n);
    }
    FrequencyData data =
        *options.kind == InputKind::Log ? readLog(blocks, size) : readNumbers(blocks, size, options);
    if (options.tau0) data.tau0 = *options.tau0;
    data.gaps = 0;
    for (double v : data.y)
        if (std::isnan(v)) ++data.gaps;
    if (data.kind == InputKind::Phase && data.phaseValues < 3)
        throw InputError(QStringLiteral("too few values: %1 phase value%2, at least 3 are needed")
                             .arg(data.phaseValues)
                             .arg(QLatin1String(data.phaseValues == 1 ? "" : "s")),
                         0);
    if (static_cast<std::int64_t>(data.y.size()) - data.gaps < 2)
        throw InputError(QStringLiteral("too few values: %1 frequency values, at least 2 are needed")
                             .arg(static_cast<std::int64_t>(data.y.size()) - data.gaps),
                         0);
    return data;
}

FrequencyData readFrequencyData(const QString& path, const InputOptions& options,
                                const ProgressHook& progress) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw InputError(QStringLiteral("cannot open: %1").arg(file.errorString()), 0);
    return readFrequencyData(file, options, progress);
}

QString describeData(const FrequencyData& data) {
    // Indexed by the value of InputKind, so the order here has to match the enumerators.
    const char* kinds[] = {"log", "frequency", "phase"};
    QString s = QStringLiteral("%1, tau0 %2 s, %3 values, %4 gaps")
                    .arg(QLatin1String(kinds[static_cast<int>(data.kind)]))
                    .arg(data.tau0, 0, 'g', 10)
                    .arg(static_cast<qlonglong>(data.y.size()))
                    .arg(data.gaps);
    if (data.kind == InputKind::Log)
        s += QStringLiteral(" (%1 lines, %2 in holdover, %3 settling windows)")
                 .arg(data.lines)
                 .arg(data.holdover)
                 .arg(data.settling);
    else if (data.timeStamped)
        s += QStringLiteral(" (time stamps in %1)")
                 .arg(data.time == TimeStamps::Mjd ? QStringLiteral("MJD") : QStringLiteral("seconds"));
    s += QStringLiteral(", ") + describeDeadTime(data);
    if (data.breaks)
        s += QStringLiteral(", %1 break%2 (a timestamp went back or jumped too far)")
                 .arg(data.breaks)
                 .arg(QLatin1String(data.breaks == 1 ? "" : "s"));
    return s;
}

QString describeGaps(const StabilityAnalysis& analysis, const FrequencyData& data) {
    QStringList parts;
    if (data.kind == InputKind::Phase && data.interpolated)
        parts << QStringLiteral("%1 missing phase value%2 interpolated")
                     .arg(data.interpolated)
                     .arg(QLatin1String(data.interpolated == 1 ? "" : "s"));
    if (analysis.shortGaps())
        parts << QStringLiteral(
                     "%1 short gap%2 (%3 value%4 filled with the mean of their neighbours where a "
                     "statistic needs unbroken data)")
                     .arg(analysis.shortGaps())
                     .arg(QLatin1String(analysis.shortGaps() == 1 ? "" : "s"))
                     .arg(analysis.shortGapValues())
                     .arg(QLatin1String(analysis.shortGapValues() == 1 ? "" : "s"));
    if (analysis.longGaps())
        parts << QStringLiteral("%1 long gap%2, never bridged (%3 stretches)")
                     .arg(analysis.longGaps())
                     .arg(QLatin1String(analysis.longGaps() == 1 ? "" : "s"))
                     .arg(analysis.stretches());
    parts << (analysis.timeErrorOffsetRemoved()
                  ? QStringLiteral("MTIE and TIE rms of the phase with its mean frequency taken out")
                  : QStringLiteral("MTIE and TIE rms of the phase as given"));
    return parts.join(QStringLiteral("; "));
}

QString describeDeadTime(const FrequencyData& data) {
    // deadTime() is a fraction: 0.0123 is shown as 1.23 %.
    return QStringLiteral("dead time %1 %").arg(100 * data.deadTime(), 0, 'f', 2);
}

QByteArray formatCsv(const std::vector<StabilityPoint>& points) {
    QByteArray out(kCsvHeader);
    out += '\n';
    char buffer[64];
    auto number = [&](double v, int digits = 10) {
        if (std::isnan(v)) return;  // no bounds: an empty field
        const auto [ptr, ec] =
            std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, digits);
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
        out += ',';
        if (p.edf > 0) number(p.edf, 6);
        out += ',';
        number(p.filledShare, 4);
        out += p.deadTimeLimited ? ",1\n" : ",0\n";
    }
    return out;
}

// One value per line with "nan" for a gap, a form readNumbers takes back as one column. tau0 is
// not written, and 12 significant digits do not restore every double exactly.
QByteArray formatFrequencySeries(const std::vector<double>& y) {
    QByteArray out;
    // An estimate that spares regrowing: a line such as -1.23456789012e-10 takes 19 bytes with its
    // line end.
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
