/*
 * Writes a status text as one log line, flushed at once.
 */
#include "logging/classic_log.h"

#include "device/report_lines.h"
#include "platform/text_file.h"

namespace orvanel {

void appendClassicLogLine(TextFile& file, const QByteArray& statusText) {
    // Longer text is cut; shorter stays unpadded.
    file.writeLine(statusText.left(kStatusTextLength));
    file.flush();
}

}  // namespace orvanel
