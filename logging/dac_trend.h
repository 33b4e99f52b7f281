#pragma once
// Reading log files for the DAC trend plot: the scratch copy, the line rules of text files and the
// two passes over the copy. Everything here works on raw bytes in large blocks, since a year of
// logging is about two million lines.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

// No CR in the first 36 bytes, with 8-byte words instead of a byte loop.
inline bool noCrIn36(const char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kCr = 0x0D0D0D0D0D0D0D0DULL;
    std::uint64_t w[5] = {0, 0, 0, 0, 0};
    std::memcpy(w, p, 36);  // the 4 bytes left over are zero, which is not CR
    std::uint64_t any = 0;
    for (std::uint64_t x : w) {
        const std::uint64_t y = x ^ kCr;
        any |= (y - kOnes) & ~y & kHigh;
    }
    return any == 0;
}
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
inline bool isPlotted(const LogLineHead& line) { return line.size < 11 || line.bytes[10] != '.'; }

// Splits text into lines as text files are read: a line ends at CR and one LF right after it is
// skipped, a lone LF belongs to the line, Ctrl-Z ends the text as its end does. A reader runs its
// body before it tests for the end, so a text without lines still gives one empty line. The text
// arrives in blocks of any size; a line may span blocks.
class LogLineSplitter {
public:
    template <class OnLine>
    void feed(const char* p, std::size_t size, OnLine&& onLine) {
        if (m_ended || size == 0) return;
        const char* end = p + size;
        if (const void* z = std::memchr(p, 0x1A, size)) {
            end = static_cast<const char*>(z);
            m_ended = true;
        }
        if (m_afterCr && p < end) {
            m_afterCr = false;
            if (*p == '\n') ++p;
        }
        while (p < end) {
            if (!m_started) {
                // Every line the device logs is 36 characters and CR LF.
                if (end - p >= 38 && p[36] == '\r' && p[37] == '\n' && dac_detail::noCrIn36(p)) {
                    onLine(LogLineHead{p, LogLineHead::kKept});
                    ++m_lines;
                    p += 38;
                    continue;
                }
                const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
                if (cr) {
                    const auto length = cr - p;
                    onLine(LogLineHead{p, length < LogLineHead::kKept ? static_cast<int>(length) : LogLineHead::kKept});
                    ++m_lines;
                    p = cr + 1;
                    if (p < end) {
                        if (*p == '\n') ++p;
                    } else {
                        m_afterCr = true;
                    }
                    continue;
                }
            }
            // The line goes on past this block: keep its head.
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
            const char* stop = cr ? cr : end;
            m_started = true;
            const auto room = LogLineHead::kKept - m_headSize;
            const auto take = stop - p < room ? static_cast<int>(stop - p) : room;
            std::memcpy(m_head + m_headSize, p, static_cast<std::size_t>(take));
            m_headSize += take;
            p = stop;
            if (cr) {
                emitHead(onLine);
                p = cr + 1;
                if (p < end) {
                    if (*p == '\n') ++p;
                } else {
                    m_afterCr = true;
                }
            }
        }
    }

    bool ended() const { return m_ended; }

    // The end of the text: a line still open is the last one, and a text without lines gives one
    // empty line.
    template <class OnLine>
    void finish(OnLine&& onLine) {
        if (m_started || m_lines == 0) emitHead(onLine);
    }

private:
    template <class OnLine>
    void emitHead(OnLine& onLine) {
        const LogLineHead head{m_head, m_headSize};
        m_started = false;
        m_headSize = 0;
        ++m_lines;
        onLine(head);
    }

    char m_head[LogLineHead::kKept] = {};
    int m_headSize = 0;
    bool m_started = false;  // a line spans blocks
    bool m_afterCr = false;  // the last block ended with CR: an LF may open the next
    bool m_ended = false;    // Ctrl-Z seen
    std::int64_t m_lines = 0;
};

// The plot's scratch copy, open from its creation until close() or destruction, so that however
// the plot ends the copy is closed. Failures throw: Error with the reason when the chosen file
// cannot be copied, InOutError when the copy cannot be read.
class ScratchCopy {
public:
    // Copies source to `name` in the current directory. An old file of that name is removed first
    // and the new one is created exclusively, so that a link planted under the name is never
    // followed. A source that cannot be read leaves the old scratch copy alone.
    explicit ScratchCopy(const QString& source, const QString& name = kScratchCopyName);
    ~ScratchCopy();
    ScratchCopy(const ScratchCopy&) = delete;
    ScratchCopy& operator=(const ScratchCopy&) = delete;

    // Minimum, maximum and count of plotted lines; throws ConvertError at the first bad DAC value.
    DacScan firstPass();

    // Reads the copy again from its start and hands the DAC value of each plotted line, in file
    // order, to onValue(int).
    template <class OnValue>
    void secondPass(OnValue&& onValue) {
        forEachLine([&](const LogLineHead& line) {
            if (isPlotted(line)) onValue(dacValue(line));
        });
    }

    void close();

private:
    template <class OnLine>
    void forEachLine(OnLine&& onLine) {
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

    int m_fd = -1;                  // where there are file descriptors
    std::unique_ptr<QFile> m_file;  // elsewhere
    std::vector<char> m_block;
};

}  // namespace orvanel
