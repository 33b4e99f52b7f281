#pragma once
// The end of a file the recorder appends to, looked at when it opens the file. Each line goes
// in with one write, so a kill never leaves half a line; a power cut can: the last line stops
// part-way, often followed by zero bytes where the file system had grown the file but not yet
// written its data. Such a line is cut, not completed: its missing end cannot be known, and a
// line completed as it stands would be a short line that the DAC plot stops at and a CSV row
// with too few fields. What is cut is told, so that nothing leaves the record unsaid.
#include <QByteArray>
#include <QString>

namespace orvanel::recorder {

struct TornTail {
    qint64 cutBytes = 0;   // cut from the end, zero bytes included; 0: the file ends in a whole line
    qint64 zeroBytes = 0;  // of those, the zero bytes after the torn line
    QByteArray torn;       // the torn line as it stood, without the zero bytes
    // A tail longer than any line of ours is no torn line of ours: it is left as it stands and a
    // line end put after it, so that the next line starts a line of its own.
    bool completed = false;
};

// Mends the end of the regular file at path: a last line without its LF, of at most longestLine
// bytes (line end included), is cut together with any zero bytes after it; a longer one gets
// lineEnd appended. An empty file, or one that ends in LF, is left alone. Throws Error (with the
// system's errno value in an InOutError) when the file cannot be read or changed.
TornTail mendTornLine(const QString& path, qsizetype longestLine, const QByteArray& lineEnd);

// The torn line's bytes for a message: printable ASCII as it is, anything else as \xHH.
QString tornText(const QByteArray& bytes);

}  // namespace orvanel::recorder
