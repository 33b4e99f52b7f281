#pragma once
// Splitting a text into lines, given in blocks of any size, for the program's logs and for data
// files alike, and for records that LF alone ends (the device's bytes, the program's own appended
// files). Every text but a record's ends a line at CR and skips one LF right after it, and ends at
// Ctrl-Z as at its end; lines are numbered from 1, blank ones counted. The sets of rules differ in
// the rest:
//   ClassicText  the text-file rules of the settings file's day: a lone LF belongs to the line; a
//                text without lines gives one empty line, as a reader that runs its body before it
//                tests for the end sees it; of a line longer than `keep` bytes its first `keep` are
//                handed on.
//   LogText      what the DAC plot reads logs by: the classic rules, but LF alone ends a line too
//                and a UTF-8 byte order mark before the first line is skipped, as the stability
//                reader has them (a log copied through a tool that changed its line ends).
//   PlainText    LF alone ends a line too (as an editor may leave it); a UTF-8 byte order mark
//                before the first line is skipped; a line longer than `keep` bytes is refused as
//                soon as it is seen to be, so that no more than that is ever kept.
//   RecordText   LF alone ends a line, which is handed on without it once it is there (a CR is
//                the line's own, a torn last line waits for its end, as a file still written to
//                or a port still read from has it); no Ctrl-Z, no byte order mark, no line for an
//                empty text. A line longer than `keep` bytes is told as soon as it is seen to be,
//                passed over to its LF, and told again at its LF; the lines after it are read on.
// The handler has
//   void line(const char* text, std::size_t size, std::int64_t number);  valid during the call
//   [[noreturn]] void tooLong(const char* text, std::size_t size, std::int64_t number);
//                                                           PlainText only: the line's first bytes
//   void tooLong(const char* text, std::size_t size, std::int64_t number);
//   void longLineEnded(std::int64_t number);                RecordText only: the line's first
//                                                           `keep` bytes, then its end
// A handler that can be assigned is copied for the time of a block, so that its state can stay in
// registers, and assigned back at its end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "device/device_format.h"

namespace orvanel {

struct ClassicText {
    static constexpr bool kLfEndsLine = false;
    static constexpr bool kByteOrderMark = false;
    static constexpr bool kEmptyTextIsALine = true;
    static constexpr bool kRefusesLongLines = false;
};

struct LogText {
    static constexpr bool kLfEndsLine = true;
    static constexpr bool kByteOrderMark = true;
    static constexpr bool kEmptyTextIsALine = true;
    static constexpr bool kRefusesLongLines = false;
};

// The same for a text that starts inside a log (a part of it read beside the others): a byte order
// mark there is no mark.
struct LogTextPart : LogText {
    static constexpr bool kByteOrderMark = false;
};

struct PlainText {
    static constexpr bool kLfEndsLine = true;
    static constexpr bool kByteOrderMark = true;
    static constexpr bool kEmptyTextIsALine = false;
    static constexpr bool kRefusesLongLines = true;
};

struct RecordText {
    static constexpr bool kRecords = true;
    static constexpr bool kLfEndsLine = true;
    static constexpr bool kByteOrderMark = false;
    static constexpr bool kEmptyTextIsALine = false;
    static constexpr bool kRefusesLongLines = false;
};

namespace text_lines_detail {
template <class Rules, class = void>
struct IsRecords : std::false_type {};
template <class Rules>
struct IsRecords<Rules, std::void_t<decltype(Rules::kRecords)>> : std::bool_constant<Rules::kRecords> {};

constexpr char kCtrlZ = 0x1A;
constexpr std::ptrdiff_t kLine = device_format::kStatusLineLength;
constexpr std::ptrdiff_t kText = device_format::kStatusTextLength;

inline std::uint64_t bytesEqual(std::uint64_t word, std::uint64_t pattern) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t y = word ^ pattern;
    return (y - kOnes) & ~y & kHigh;
}

// Whether p starts a status line as the program logs it: 36 characters without a line end or
// Ctrl-Z among them, then CR LF. ownLine38 needs 38 readable bytes; ownLine48 reads 48 and is
// faster where there are vectors.
template <bool kLfEnds>
inline bool ownLine38(const char* p) {
    static_assert(kText == 36, "the words below cover 36 characters");
    if (p[kText] != '\r' || p[kText + 1] != '\n') return false;
    constexpr std::uint64_t kCr = 0x0D0D0D0D0D0D0D0DULL, kZ = 0x1A1A1A1A1A1A1A1AULL,
                            kLf = 0x0A0A0A0A0A0A0A0AULL;
    std::uint64_t w[4];
    std::uint32_t last;
    std::memcpy(w, p, 32);
    std::memcpy(&last, p + 32, 4);
    const std::uint64_t tail = 0x2020202000000000ULL | last;  // blanks stand in for bytes 37 to 40
    std::uint64_t hits = bytesEqual(tail, kCr) | bytesEqual(tail, kZ);
    for (std::uint64_t x : w) hits |= bytesEqual(x, kCr) | bytesEqual(x, kZ);
    if constexpr (kLfEnds) {
        hits |= bytesEqual(tail, kLf);
        for (std::uint64_t x : w) hits |= bytesEqual(x, kLf);
    }
    return hits == 0;
}
#if defined(__SSE2__)
template <bool kLfEnds>
inline bool ownLine48(const char* p) {
    const auto mask = [](__m128i x) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x)));
    };
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const auto hits = [&](char byte) {
        const __m128i v = _mm_set1_epi8(byte);
        return mask(_mm_cmpeq_epi8(a, v)) | mask(_mm_cmpeq_epi8(b, v)) << 16 |
               mask(_mm_cmpeq_epi8(c, v)) << 32;
    };
    constexpr std::uint64_t kFirst37 = (std::uint64_t{1} << (kText + 1)) - 1;
    constexpr std::uint64_t kFirst38 = (std::uint64_t{1} << kLine) - 1;
    const bool fields = (hits('\r') & kFirst37) == std::uint64_t{1} << kText &&
                        (hits(kCtrlZ) & kFirst38) == 0 && p[kText + 1] == '\n';
    if constexpr (kLfEnds) return fields && (hits('\n') & kFirst37) == 0;
    return fields;
}
#else
template <bool kLfEnds>
inline bool ownLine48(const char* p) {
    return ownLine38<kLfEnds>(p);
}
#endif
}  // namespace text_lines_detail

template <class Rules>
class TextLines {
public:
    explicit TextLines(std::size_t keep) : m_keep(keep) {}

    // false once the text has ended (Ctrl-Z): the rest of it is not looked at.
    template <class Handler>
    bool feed(const char* p, std::size_t size, Handler& handler) {
        if (m_ended) return false;
        if (size == 0) return true;
        if constexpr (kRecords) {
            runRecords(p, p + size, handler);
            return true;
        } else if constexpr (std::is_copy_assignable_v<Handler>) {
            Handler local = handler;
            const bool more = run(p, p + size, local);
            handler = local;
            return more;
        } else {
            return run(p, p + size, handler);
        }
    }

    // The end of the text: a line still open is its last one.
    template <class Handler>
    void finish(Handler& handler) {
        if constexpr (Rules::kByteOrderMark) {
            // A text of a byte order mark's first bytes alone: they are its line.
            if (!m_started && m_bom > 0) {
                m_carry.assign(kByteOrderMark, static_cast<std::size_t>(m_bom));
                m_open = true;
            }
            m_started = true;
        }
        // (A line refused as too long was never handed on.)
        const bool refused = m_ended && m_open;
        if (!refused && (m_open || (Rules::kEmptyTextIsALine && !m_any))) close(handler, m_number);
        m_ended = true;
    }

    bool ended() const { return m_ended; }

    // Records: between two lines, nothing of one taken yet nor one passed over under way.
    bool atLineStart() const { return !m_open && !m_skipping; }
    // Records: inside a line longer than `keep`, passed over to its LF.
    bool skipping() const { return m_skipping; }
    // Records: the bytes of the line under way (at most `keep` of them).
    std::size_t pending() const { return m_carry.size(); }
    // Records: the line under way is dropped (its source was closed); the numbering goes on.
    void dropOpenLine() {
        m_carry.clear();
        m_open = false;
        m_skipping = false;
    }
    // Lines ended so far.
    std::int64_t lines() const { return m_number; }

private:
    static constexpr bool kRecords = text_lines_detail::IsRecords<Rules>::value;

    static constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

    template <class Handler>
    void close(Handler& handler, std::int64_t& number) {
        m_open = false;
        m_any = true;
        handler.line(m_carry.data(), m_carry.size(), ++number);
        m_carry.clear();
    }

    template <class Handler>
    bool run(const char* p, const char* end, Handler& handler);
    template <class Handler>
    void runRecords(const char* p, const char* end, Handler& handler);

    std::size_t m_keep;
    std::string m_carry;        // what is kept of the open line
    bool m_open = false;        // a line began in an earlier block
    bool m_afterCr = false;     // the last block ended with CR: an LF may open the next
    bool m_ended = false;       // Ctrl-Z seen
    bool m_any = false;         // a line has been handed on
    bool m_started = false;     // past the byte order mark, where there may be one
    int m_bom = 0;              // bytes of a byte order mark seen at the start
    bool m_skipping = false;    // records: inside a line longer than m_keep
    std::int64_t m_number = 0;  // lines handed on
};

template <class Rules>
template <class Handler>
void TextLines<Rules>::runRecords(const char* p, const char* end, Handler& handler) {
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* const stop = lf ? lf : end;
        const auto piece = static_cast<std::size_t>(stop - p);
        if (!m_skipping) {
            if (!m_open && lf && piece <= m_keep) {  // a whole line in this block
                p = lf + 1;
                handler.line(stop - piece, piece, ++m_number);
                continue;
            }
            if (m_carry.size() + piece > m_keep) {
                m_carry.append(p, m_keep - m_carry.size());
                m_skipping = true;
                m_open = false;
                handler.tooLong(m_carry.data(), m_carry.size(), m_number + 1);
                m_carry.clear();
            } else {
                m_carry.append(p, piece);
                m_open = true;
            }
        }
        if (!lf) return;
        p = lf + 1;
        if (m_skipping) {
            m_skipping = false;
            handler.longLineEnded(++m_number);
        } else {
            m_open = false;
            handler.line(m_carry.data(), m_carry.size(), ++m_number);
            m_carry.clear();
        }
    }
}

template <class Rules>
template <class Handler>
bool TextLines<Rules>::run(const char* p, const char* end, Handler& handler) {
    using namespace text_lines_detail;
    if constexpr (Rules::kByteOrderMark) {
        if (!m_started) {
            // The first three bytes of the text, which may come in pieces.
            while (p < end && m_bom < 3 && *p == kByteOrderMark[m_bom]) ++p, ++m_bom;
            if (p == end && m_bom < 3) return true;
            if (m_bom < 3 && m_bom > 0) {  // no mark: a line's start
                m_carry.assign(kByteOrderMark, static_cast<std::size_t>(m_bom));
                m_open = true;
            }
            m_started = true;
        }
    }
    std::int64_t number = m_number;
    // Ctrl-Z is looked for a window ahead of the lines that are not the device's own, so that
    // the text stays in the cache for the lines; `end` moves to the first one found.
    constexpr std::ptrdiff_t kZWindow = 1 << 16;
    const char* checked = p;
    auto checkUpTo = [&](const char* upTo) {
        while (checked < upTo && checked < end) {
            std::ptrdiff_t length = upTo - checked > kZWindow ? upTo - checked : kZWindow;
            if (length > end - checked) length = end - checked;
            if (const void* z = std::memchr(checked, kCtrlZ, static_cast<std::size_t>(length))) {
                end = static_cast<const char*>(z);
                m_ended = true;
                checked = end;
                return;
            }
            checked += length;
        }
    };
    // Where the line from `from` ends before `end`, or nothing.
    auto lineEnd = [&](const char* from) -> const char* {
        const char* at;
        if constexpr (Rules::kLfEndsLine) {
            checkUpTo(end);
            at = from;
            while (at < end && *at != '\r' && *at != '\n') ++at;
            if (at == end) at = nullptr;
        } else {
            at = static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(end - from)));
            checkUpTo(at ? at + 1 : end);
            if (at && at >= end) at = nullptr;
        }
        return at;
    };
    // Past a line's end: after a CR, past one LF that follows it (in this block or the next).
    auto pastEnd = [&](const char* at) {
        if (*at == '\n') return at + 1;
        const char* after = at + 1;
        checkUpTo(after + 1);
        if (after >= end)
            m_afterCr = !m_ended;
        else if (*after == '\n')
            ++after;
        return after;
    };

    if (m_afterCr) {
        m_afterCr = false;
        checkUpTo(p + 1);
        if (p < end && *p == '\n') ++p;
    }
    const std::size_t ownShown = m_keep < std::size_t{kText} ? m_keep : std::size_t{kText};
    while (p < end) {
        if (!m_open) {
            const char* const from = p;
            while ((end - p >= 48 && ownLine48<Rules::kLfEndsLine>(p)) ||
                   (end - p >= kLine && ownLine38<Rules::kLfEndsLine>(p))) {
                handler.line(p, ownShown, ++number);
                p += kLine;
            }
            if (p != from) m_any = true;
            if (checked < p) checked = p;
            if (p >= end) break;
        }
        const char* at = lineEnd(p);
        if (p >= end) break;  // a Ctrl-Z right here
        if (!m_open && at) {
            auto length = static_cast<std::size_t>(at - p);
            if (length > m_keep) {
                if constexpr (Rules::kRefusesLongLines) {
                    m_number = number;
                    m_ended = true;
                    handler.tooLong(p, m_keep, number + 1);
                }
                length = m_keep;
            }
            handler.line(p, length, ++number);
            m_any = true;
            p = pastEnd(at);
            continue;
        }
        // The line goes on past this block, or began in the one before: keep its first bytes.
        const char* stop = at ? at : end;
        const auto piece = static_cast<std::size_t>(stop - p);
        if constexpr (Rules::kRefusesLongLines) {
            if (m_carry.size() + piece > m_keep) {
                m_carry.append(p, m_keep - (m_carry.size() < m_keep ? m_carry.size() : m_keep));
                m_number = number;
                m_ended = true;
                handler.tooLong(m_carry.data(), m_carry.size(), number + 1);
            }
        }
        m_open = true;
        const std::size_t room = m_keep > m_carry.size() ? m_keep - m_carry.size() : 0;
        m_carry.append(p, piece < room ? piece : room);
        p = stop;
        if (at) {
            close(handler, number);
            p = pastEnd(at);
        }
    }
    // A Ctrl-Z ended the text inside a line: that line is its last.
    if (m_ended && m_open) close(handler, number);
    m_number = number;
    return !m_ended;
}

}  // namespace orvanel
