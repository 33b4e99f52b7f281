#include "records/classic_log.h"

#include "device/report_lines.h"
#include "platform/text_file.h"

namespace orvanel {

void appendClassicLogLine(TextFile& file, const QByteArray& statusText) {
    // A failed write leaves the log as it was, whole lines only, so that it still plots.
    file.writeLineWhole(statusText.left(kStatusTextLength));
}

}  // namespace orvanel
