// The plot's block reader against the plain line-by-line text file reader: for any log file, split
// into blocks anywhere, both see the same lines, the same DAC values and the same conversion errors.
// A log is read with its byte order mark taken away and an LF alone ending a line as a CR does, so
// the text file is given the text so changed.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/errors.h"
#include "platform/int_conversion.h"
#include "platform/text_file.h"
#include "records/dac_trend.h"

using namespace orvanel;

namespace {
struct Seen {
    QByteArray head;
    bool plotted;
    bool valid;
    int dac;
};

Seen describe(const LogLineHead& line) {
    // QByteArray copies the bytes here, so the record stays good after the callback returns and
    // the splitter moves on.
    Seen s{QByteArray(line.bytes, line.size), isPlotted(line), true, 0};
    try {
        s.dac = dacValue(line);
    } catch (const ConvertError&) {
        s.valid = false;
    }
    return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t block = 1 + data[0] % 64;  // where the blocks split the text
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    std::vector<Seen> blocks;
    LogLineSplitter splitter;
    auto onLine = [&](const LogLineHead& l) { blocks.push_back(describe(l)); };
    for (size_t at = 0; at < length; at += block) splitter.feed(text + at, std::min(block, length - at), onLine);
    splitter.finish(onLine);

    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/fuzz-log-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    {
        QByteArray classic(text, static_cast<qsizetype>(length));
        if (classic.startsWith("\xEF\xBB\xBF")) classic.remove(0, 3);
        const QByteArray original = classic;
        for (qsizetype i = 0; i < classic.size(); ++i)
            if (original[i] == '\n' && (i == 0 || original[i - 1] != '\r')) classic[i] = '\r';
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(classic);
    }
    TextFile file;
    file.assign(path);
    file.reset();
    std::vector<Seen> lines;
    do {
        const QByteArray line = file.readLine();
        Seen s{line.left(LogLineHead::kKept), line.size() < 11 || line[10] != '.', true, 0};
        try {
            s.dac = hexFieldToInt(QString::fromLatin1(line.mid(5, 4)));
        } catch (const ConvertError&) {
            s.valid = false;
        }
        lines.push_back(s);
    } while (!file.eof());

    if (blocks.size() != lines.size()) __builtin_trap();
    for (size_t i = 0; i < lines.size(); ++i) {
        const Seen &a = blocks[i], &b = lines[i];
        if (a.head != b.head || a.plotted != b.plotted || a.valid != b.valid || (a.valid && a.dac != b.dac))
            __builtin_trap();
    }
    return 0;
}
