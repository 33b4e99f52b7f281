#pragma once
// Reading log files for the DAC trend plot: the scratch copy, the line rules of text files and the
// two passes over the copy. Everything here works on raw bytes in large blocks, since a year of
// logging is about two million lines.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <type_traits>
#include <vector>

#include "device/device_format.h"
#include "device/text_lines.h"
#include "platform/hex_digits.h"

class QFile;

namespace orvanel {

// The plot reads only this copy of the chosen file, made in a folder of the program's own (never
// the chosen file's, which may be the recorder's or a share the user may only read) and removed
// once the plot has read it.
inline const QString kScratchCopyName = QStringLiteral("Orvanel_Log_X.tmp");

// A line as the plot sees it: its first bytes (enough for the DAC value and the frequency change)
// and whether it is longer than those.
struct LogLineHead {
    static constexpr int kKept = device_format::kFrequencyChange.end();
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
[[noreturn]] void throwBadField(const char* field, int size);

}  // namespace dac_detail

// The DAC value of a line: its DAC field's characters (those that exist) read as hexadecimal.
// Throws ConvertError "'$<characters>' is not a valid integer value" when they are not all hex
// digits.
inline int dacValue(const LogLineHead& line) {
    constexpr int at = device_format::kDacValue.at, end = device_format::kDacValue.end();
    static_assert(device_format::kDacValue.size == 4, "four digits are read at once");
    if (line.size >= end) {
        const int value = hex::read4(line.bytes + at);
        if (value >= 0) return value;
        dac_detail::throwBadField(line.bytes + at, 4);
    }
    int value = 0;
    const int size = line.size > at ? line.size - at : 0;
    for (int i = 0; i < size; ++i) {
        const int digit = hex::digit(line.bytes[at + i]);
        if (digit < 0) dac_detail::throwBadField(line.bytes + at, size);
        value = (value << 4) | digit;
    }
    if (size == 0) dac_detail::throwBadField(line.bytes, 0);
    return value;
}

// A line is plotted unless its frequency change is "." (no adjustment); a shorter line is.
inline bool isPlotted(const LogLineHead& line) {
    constexpr int at = device_format::kFrequencyChange.at;
    return line.size <= at || device_format::isAdjustment(line.bytes[at]);
}

// The lines of a log as the plot reads them, by the text-file rules of logs (device/text_lines.h:
// CR, CR LF or LF alone, a byte order mark skipped), each handed to onLine(const LogLineHead&).
// The text arrives in blocks of any size; a line may span blocks. onLine is copied for the time of
// a block, so that its state can stay in registers, and assigned back at its end; a lambda, which
// cannot be assigned, keeps its state behind its captured references. A part of a log that starts
// inside it is read with LogTextPart, which takes no byte order mark.
template <class Rules = LogText>
class BasicLogLineSplitter {
public:
    template <class OnLine>
    void feed(const char* p, std::size_t size, OnLine& onLine) {
        Heads<OnLine> heads{onLine};
        m_lines.feed(p, size, heads);
        if constexpr (std::is_copy_assignable_v<OnLine>) onLine = heads.onLine;
    }
    bool ended() const { return m_lines.ended(); }
    // The end of the text: a line still open is the last one, and a text without lines gives one
    // empty line.
    template <class OnLine>
    void finish(OnLine& onLine) {
        Heads<OnLine> heads{onLine};
        m_lines.finish(heads);
        if constexpr (std::is_copy_assignable_v<OnLine>) onLine = heads.onLine;
    }

private:
    template <class OnLine>
    struct Heads {
        OnLine onLine;
        void line(const char* text, std::size_t size, std::int64_t) {
            onLine(LogLineHead{text, static_cast<int>(size)});
        }
    };
    TextLines<Rules> m_lines{LogLineHead::kKept};
};
using LogLineSplitter = BasicLogLineSplitter<>;

// The plot's scratch copy, open from its creation until close() or destruction, so that however
// the plot ends the copy is closed, and then removed. Failures throw: Error with the reason when
// the chosen file cannot be copied, InOutError when the copy cannot be read, TaskCancelled once
// *cancel is set (it is looked at between blocks).
class ScratchCopy {
public:
    // Copies source to `name` (in the current folder when it names no folder). An old file of
    // that name is removed first and the new one is created exclusively, so that a link planted
    // under the name is never followed. A source that cannot be read leaves the old file of that
    // name alone; a source that is that file itself is read where it is, and kept. The first pass
    // runs over each block of the copy as it is written, so the copy is not read back for it.
    explicit ScratchCopy(const QString& source, const QString& name = kScratchCopyName,
                         const std::atomic<bool>* cancel = nullptr);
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

    // Closes the copy and removes it (unless it is the chosen file itself).
    void close();

private:
    void stopIfCancelled() const;
    template <class OnLine>
    void forEachLine(OnLine& onLine) {
        LogLineSplitter splitter;
        std::int64_t offset = 0;
        while (!splitter.ended()) {
            stopIfCancelled();
            const std::size_t got = readBlock(offset);
            if (got == 0) break;
            offset += static_cast<std::int64_t>(got);
            splitter.feed(m_block.data(), got, onLine);
        }
        splitter.finish(onLine);
    }
    std::size_t readBlock(std::int64_t offset);

    QString m_source;       // the chosen file, as its messages name it
    QString m_name;         // the copy
    bool m_itself = false;  // the chosen file is the copy's name: read in place, kept
    const std::atomic<bool>* m_cancel;
    int m_fd = -1;                  // where there are file descriptors
    std::unique_ptr<QFile> m_file;  // elsewhere
    std::vector<char> m_block;      // the copy is read in blocks, so memory does not grow with it
    DacScan m_scan;
    std::exception_ptr m_scanError;
};

}  // namespace orvanel
