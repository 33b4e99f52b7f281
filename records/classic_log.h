#pragma once
// The classic log file's line: the status line's first 36 characters and CR LF, flushed at once,
// so that every logged line is on disk before the caller goes on. The DAC plot reads these files.
#include <QByteArray>

namespace orvanel {

class TextFile;

// Throws InOutError when the write or the flush fails; the file then holds whole lines only.
void appendClassicLogLine(TextFile& file, const QByteArray& statusText);

}  // namespace orvanel
