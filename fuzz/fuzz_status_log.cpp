// The log reader of the stability analysis: for any bytes, split into blocks anywhere, it sees the
// same lines, gaps, counts and error as when it is given them in one piece; each line it hands on
// is the line of that number in a plain split of the whole text; the windows it places them on
// rise, and the windows left missing stay within their bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/status_log.h"

using namespace orvanel;

namespace {

struct Event {
    bool isLine;
    std::int64_t window, number, first, count;
    int kind;
    std::string text;
    bool operator==(const Event& o) const {
        return isLine == o.isLine && window == o.window && number == o.number && first == o.first &&
               count == o.count && kind == o.kind && text == o.text;
    }
};

struct Outcome {
    std::vector<Event> events;
    StatusLogReader::Counts counts;
    std::int64_t windows = 0;
    bool failed = false;
    std::int64_t errorLine = 0;
    QString error;
};

struct Sink {
    std::vector<Event>& events;
    void line(const StatusLogLine& l) {
        events.push_back(
            {true, l.window, l.number, 0, 0, 0, std::string(l.text, static_cast<std::size_t>(l.size))});
    }
    void gap(const StatusLogGap& g) { events.push_back({false, 0, 0, g.first, g.count, g.kind, {}}); }
};

Outcome read(const char* text, std::size_t size, std::size_t block) {
    Outcome r;
    Sink sink{r.events};
    StatusLogReader reader;
    try {
        for (std::size_t at = 0; at < size; at += block)
            if (!reader.feed(text + at, std::min(block, size - at), sink)) break;
        reader.finish(sink);
    } catch (const StatusLogError& e) {
        r.failed = true;
        r.errorLine = e.line();
        r.error = e.message();
    }
    r.counts = reader.counts();
    r.windows = reader.windows();
    return r;
}

bool sameCounts(const StatusLogReader::Counts& a, const StatusLogReader::Counts& b) {
    return a.lines == b.lines && a.holdover == b.holdover && a.settling == b.settling &&
           a.missing == b.missing && a.breaks == b.breaks;
}

// The lines of the whole text by the plain rule: CR, LF or CR LF end a line, Ctrl-Z ends the text, a
// byte order mark at the start is skipped.
std::vector<std::string> plainLines(const char* text, std::size_t size) {
    std::vector<std::string> lines;
    std::size_t i = size >= 3 && std::string(text, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    std::string line;
    bool open = false;
    for (; i < size; ++i) {
        const char c = text[i];
        if (c == 0x1A) break;
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
            continue;
        }
        line += c;
        open = true;
    }
    if (open) lines.push_back(line);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::size_t block = 1 + data[0] % 80;  // where the blocks split the text
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    const Outcome whole = read(text, length, length + 1);
    const Outcome parts = read(text, length, block);
    if (!(whole.events == parts.events) || !sameCounts(whole.counts, parts.counts) ||
        whole.windows != parts.windows || whole.failed != parts.failed ||
        whole.errorLine != parts.errorLine || whole.error != parts.error)
        __builtin_trap();

    const std::vector<std::string> lines = plainLines(text, length);
    std::int64_t window = -1, next = 0, placed = 0;
    for (const Event& e : whole.events) {
        if (!e.isLine) {
            if (e.first != next || e.count < 1) __builtin_trap();
            next = e.first + e.count;
            placed += e.count;
            continue;
        }
        if (e.number < 1 || e.number > static_cast<std::int64_t>(lines.size()) ||
            lines[static_cast<std::size_t>(e.number - 1)] != e.text ||
            !isStatusLogLine(e.text.data(), e.text.size()))
            __builtin_trap();
        if (e.window != next || e.window <= window) __builtin_trap();
        window = e.window;
        next = window + 1;
        ++placed;
    }
    if (whole.windows != next || placed != whole.windows) __builtin_trap();
    const StatusLogReader::Counts& c = whole.counts;
    if (c.missing + c.settling > device_format::kMaxMissingPerStep + device_format::kMissingPerLine * c.lines)
        __builtin_trap();
    if (!whole.failed) {
        // Every line that is not blank was a status line and was handed on.
        std::int64_t statusLines = 0;
        for (const std::string& l : lines) statusLines += !l.empty();
        if (statusLines != c.lines) __builtin_trap();
    } else if (whole.errorLine < 1 || whole.errorLine > static_cast<std::int64_t>(lines.size()) + 1) {
        __builtin_trap();
    }
    return 0;
}
