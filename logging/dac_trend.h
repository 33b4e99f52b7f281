#pragma once
// Reading log files for the DAC trend plot: the scratch copy, the line rules of text files and the
// two passes over the copy. Everything here works on raw bytes in large blocks, since a year of
// logging is about two million lines.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <type_traits>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class QFile;

namespace orvanel {

// The plot reads only this copy of the chosen file, in the current directory.
inline const QString kScratchCopyName = QStringLiteral("Orvanel_Log_X.tmp");

// A line as the plot sees it: its first bytes (enough for the DAC value at 6 to 9 and the
// frequency change at 11) and whether it is longer than those.
struct LogLineHead {
    static constexpr int kKept = 11;
    const char* bytes;
    int size;  // min(line length, kKept)
};

// What the first pass finds: the extremes cover every line, plotted or not.
struct DacScan {
    int maximum = 0;
    int minimum = 65000;
    int count = 0;  // lines that are plotted
};

// The vertical scale of the plot, exact in integers: floor(9/10 min) and
// round-half-even(11/10 max) + 1.
struct DacBounds {
    int lower;
    int upper;
};
DacBounds dacBounds(int minimum, int maximum);

namespace dac_detail {
// 0..15 for a hex digit, -1 for anything else.
extern const std::int8_t (&kHexDigit)[256];
[[noreturn]] void throwBadField(const char* field, int size);

// Whether p starts a line of the device's own form: 36 characters without CR or Ctrl-Z, then
// CR LF. Needs 38 readable bytes; deviceLine48 reads 48 and is faster where there are vectors.
inline std::uint64_t bytesEqual(std::uint64_t word, std::uint64_t pattern) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t y = word ^ pattern;
    return (y - kOnes) & ~y & kHigh;
}
inline bool deviceLine38(const char* p) {
    if (p[36] != '\r' || p[37] != '\n') return false;
    constexpr std::uint64_t kCr = 0x0D0D0D0D0D0D0D0DULL, kZ = 0x1A1A1A1A1A1A1A1AULL;
    std::uint64_t w[4];
    std::uint32_t last;
    std::memcpy(w, p, 32);
    std::memcpy(&last, p + 32, 4);
    const std::uint64_t tail = 0x2020202000000000ULL | last;  // blanks stand in for bytes 37 to 40
    std::uint64_t hits = bytesEqual(tail, kCr) | bytesEqual(tail, kZ);
    for (std::uint64_t x : w) hits |= bytesEqual(x, kCr) | bytesEqual(x, kZ);
    return hits == 0;
}
#if defined(__SSE2__)
inline bool deviceLine48(const char* p) {
    const __m128i cr = _mm_set1_epi8('\r'), z = _mm_set1_epi8(0x1A);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const auto mask = [](__m128i x) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x)));
    };
    const std::uint64_t crs =
        mask(_mm_cmpeq_epi8(a, cr)) | mask(_mm_cmpeq_epi8(b, cr)) << 16 | mask(_mm_cmpeq_epi8(c, cr)) << 32;
    const std::uint64_t zs =
        mask(_mm_cmpeq_epi8(a, z)) | mask(_mm_cmpeq_epi8(b, z)) << 16 | mask(_mm_cmpeq_epi8(c, z)) << 32;
    constexpr std::uint64_t kFirst37 = (std::uint64_t{1} << 37) - 1, kFirst38 = (std::uint64_t{1} << 38) - 1;
    return (crs & kFirst37) == std::uint64_t{1} << 36 && (zs & kFirst38) == 0 && p[37] == '\n';
}
#else
inline bool deviceLine48(const char* p) {
    return deviceLine38(p);
}
#endif
}  // namespace dac_detail

// The DAC value of a line: characters 6 to 9 (those that exist) read as hexadecimal. Throws
// ConvertError "'$<characters>' is not a valid integer value" when they are not all hex digits.
inline int dacValue(const LogLineHead& line) {
    if (line.size >= 9) {
        const auto* u = reinterpret_cast<const unsigned char*>(line.bytes);
        const int a = dac_detail::kHexDigit[u[5]], b = dac_detail::kHexDigit[u[6]];
        const int c = dac_detail::kHexDigit[u[7]], d = dac_detail::kHexDigit[u[8]];
        if ((a | b | c | d) >= 0) return (a << 12) | (b << 8) | (c << 4) | d;
        dac_detail::throwBadField(line.bytes + 5, 4);
    }
    int value = 0;
    const int size = line.size > 5 ? line.size - 5 : 0;
    for (int i = 0; i < size; ++i) {
        const int digit = dac_detail::kHexDigit[static_cast<unsigned char>(line.bytes[5 + i])];
        if (digit < 0) dac_detail::throwBadField(line.bytes + 5, size);
        value = (value << 4) | digit;
    }
    if (size == 0) dac_detail::throwBadField(line.bytes, 0);
    return value;
}

// A line is plotted unless its character 11 (the frequency change) is "."; a shorter line is.
inline bool isPlotted(const LogLineHead& line) {
    return line.size < 11 || line.bytes[10] != '.';
}

// Splits text into lines as text files are read: a line ends at CR and one LF right after it is
// skipped, a lone LF belongs to the line, Ctrl-Z ends the text as its end does. A reader runs its
// body before it tests for the end, so a text without lines still gives one empty line. The text
// arrives in blocks of any size; a line may span blocks.
//
// onLine(const LogLineHead&) is copied for the time of a block, so that its state can stay in
// registers, and assigned back at its end; a lambda, which cannot be assigned, keeps its state
// behind its captured references.
class LogLineSplitter {
public:
    template <class OnLine>
    void feed(const char* p, std::size_t size, OnLine& onLine) {
        if (m_ended || size == 0) return;
        OnLine visit = onLine;
        const char* end = p + size;  // moves to a Ctrl-Z once one is found
        // Where lines are not the device's own, Ctrl-Z is looked for a window ahead of them, so that
        // the text stays in the cache for the lines.
        const char* checked = p;
        auto checkUpTo = [&](const char* upTo) {
            while (checked < upTo && checked < end) {
                std::ptrdiff_t length = upTo - checked > kZWindow ? upTo - checked : kZWindow;
                if (length > end - checked) length = end - checked;
                const char* stop = checked + length;
                if (const void* z = std::memchr(checked, 0x1A, static_cast<std::size_t>(length))) {
                    end = static_cast<const char*>(z);
                    m_ended = true;
                    checked = end;
                    return;
                }
                checked = stop;
            }
        };
        auto lineEnd = [&](const char* from) {  // the CR after from, or nothing
            const char* cr =
                static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(end - from)));
            checkUpTo(cr ? cr + 1 : end);
            return cr && cr < end ? cr : nullptr;
        };
        auto skipLf = [&](const char* afterCr) {
            checkUpTo(afterCr + 1);
            if (afterCr >= end)
                m_afterCr = !m_ended;
            else if (*afterCr == '\n')
                ++afterCr;
            return afterCr;
        };

        if (m_afterCr) {
            m_afterCr = false;
            checkUpTo(p + 1);
            if (p < end && *p == '\n') ++p;
        }
        bool any = false;
        while (p < end) {
            if (!m_started) {
                // The lines the device logs: 36 characters and CR LF each, with no Ctrl-Z among them.
                while ((end - p >= 48 && dac_detail::deviceLine48(p)) ||
                       (end - p >= 38 && dac_detail::deviceLine38(p))) {
                    visit(LogLineHead{p, LogLineHead::kKept});
                    p += 38;
                    any = true;
                }
                if (checked < p) checked = p;
                if (p >= end) break;
            }
            const char* cr = lineEnd(p);
            if (p >= end) break;  // a Ctrl-Z right here
            if (!m_started && cr) {
                const auto length = cr - p;
                visit(LogLineHead{
                    p, length < LogLineHead::kKept ? static_cast<int>(length) : LogLineHead::kKept});
                any = true;
                p = skipLf(cr + 1);
                continue;
            }
            // The line goes on past this block, or began in the one before: keep its head.
            const char* stop = cr ? cr : end;
            m_started = true;
            const auto room = LogLineHead::kKept - m_headSize;
            const auto take = stop - p < room ? static_cast<int>(stop - p) : room;
            std::memcpy(m_head + m_headSize, p, static_cast<std::size_t>(take));
            m_headSize += take;
            p = stop;
            if (cr) {
                emitHead(visit);
                p = skipLf(cr + 1);
            }
        }
        if (any) m_anyLine = true;
        if constexpr (std::is_copy_assignable_v<OnLine>) onLine = visit;
    }

    bool ended() const { return m_ended; }

    // The end of the text: a line still open is the last one, and a text without lines gives one
    // empty line.
    template <class OnLine>
    void finish(OnLine& onLine) {
        if (m_started || !m_anyLine) emitHead(onLine);
    }

private:
    template <class OnLine>
    void emitHead(OnLine& onLine) {
        const LogLineHead head{m_head, m_headSize};
        m_started = false;
        m_headSize = 0;
        m_anyLine = true;
        onLine(head);
    }

    static constexpr std::ptrdiff_t kZWindow = 1 << 16;
    char m_head[LogLineHead::kKept] = {};
    int m_headSize = 0;
    bool m_started = false;  // a line spans blocks
    bool m_afterCr = false;  // the last block ended with CR: an LF may open the next
    bool m_ended = false;    // Ctrl-Z seen
    bool m_anyLine = false;
};

// The plot's scratch copy, open from its creation until close() or destruction, so that however
// the plot ends the copy is closed. Failures throw: Error with the reason when the chosen file
// cannot be copied, InOutError when the copy cannot be read.
class ScratchCopy {
public:
    // Copies source to `name` in the current directory. An old file of that name is removed first
    // and the new one is created exclusively, so that a link planted under the name is never
    // followed. A source that cannot be read leaves the old scratch copy alone. The first pass
    // runs over each block of the copy as it is written, so the copy is not read back for it.
    explicit ScratchCopy(const QString& source, const QString& name = kScratchCopyName);
    ~ScratchCopy();
    ScratchCopy(const ScratchCopy&) = delete;
    ScratchCopy& operator=(const ScratchCopy&) = delete;

    // Minimum, maximum and count of plotted lines of the copy; throws ConvertError for the first
    // line whose DAC value is no hex number: the conversion's message, a full stop, and on a line
    // of its own "Line <n> of <source>".
    DacScan firstPass();

    // Reads the copy again from its start and hands the DAC value of each plotted line, in file
    // order, to onValue(int).
    template <class OnValue>
    void secondPass(OnValue onValue) {
        for (const std::vector<int>& part : plottedValues())
            for (int value : part) onValue(value);
    }

    // The DAC values of the plotted lines of the copy, in file order, in the parts it was read in:
    // a copy of at least two parts of partBytes is read in parts side by side (runParts).
    static constexpr std::size_t kPartBytes = std::size_t{1} << 23;
    std::vector<std::vector<int>> plottedValues(std::size_t partBytes = kPartBytes);

    void close();

private:
    template <class OnLine>
    void forEachLine(OnLine& onLine) {
        LogLineSplitter splitter;
        std::int64_t offset = 0;
        while (!splitter.ended()) {
            const std::size_t got = readBlock(offset);
            if (got == 0) break;
            offset += static_cast<std::int64_t>(got);
            splitter.feed(m_block.data(), got, onLine);
        }
        splitter.finish(onLine);
    }
    std::size_t readBlock(std::int64_t offset);

    QString m_source;               // the chosen file, as its messages name it
    int m_fd = -1;                  // where there are file descriptors
    std::unique_ptr<QFile> m_file;  // elsewhere
    std::vector<char> m_block;      // the copy is read in blocks, so memory does not grow with it
    DacScan m_scan;
    std::exception_ptr m_scanError;
};

}  // namespace orvanel
