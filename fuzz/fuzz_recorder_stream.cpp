// Whatever a port delivers to the recorder, in whatever pieces: the framer holds one line at most,
// hands out status and parameter report lines whole, and every CSV row stays one row of 22 cells.
#include <cstddef>
#include <cstdint>

#include <QDateTime>

#include "device/report_lines.h"
#include "platform/utc_time.h"
#include "recorder/csv_rows.h"
#include "recorder/line_framer.h"

using namespace orvanel;
using namespace orvanel::recorder;

namespace {
void checkRow(const QByteArray& row) {
    if (!row.endsWith('\n') || row.count('\n') != 1 || row.contains('\r') || row.count(',') != 21)
        __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte sets the size of the pieces the rest arrives in.
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QDateTime at = utcFromMSecs(0);
    LineFramer framer;
    for (qsizetype from = 0; from < bytes.size(); from += piece) {
        for (const LineFramer::Line& line : framer.feed(bytes.mid(from, piece))) {
            if (line.text.size() > LineFramer::kMaxPending) __builtin_trap();
            if (line.kind == LineKind::Status) {
                if (line.text.size() != kStatusLineLength || !line.text.endsWith('\n')) __builtin_trap();
                checkRow(csvStatusRow(at, StatusLine(line.text)));
            } else if (line.kind == LineKind::Parameter) {
                if (line.text.size() != kParameterLineLength || line.text[0] != 'S') __builtin_trap();
                checkRow(csvParameterRow(at, ParameterLine(line.text)));
            }
        }
        if (framer.pending() > LineFramer::kMaxPending) __builtin_trap();
    }
    return 0;
}
