#pragma once
// Reading a file that must be a regular one: a named pipe, a device or a folder at the path is
// refused without waiting on it, whatever took the name between a look and the open.
#include <QString>
#include <optional>

class QFile;

namespace orvanel {

// Opens the regular file at path (after links) for reading into file. Throws Error: "<path> is
// not a regular file", or "Cannot read <path>: <the system's reason>".
void openRegularForReading(QFile& file, const QString& path);

// Which file the path names now, and which one an open file is, so that a file renamed away and
// another made at its name (a log rotated) is told apart: device and inode where the system has
// them, else the file's birth time.
struct FileIdentity {
    unsigned long long device = 0, inode = 0;
    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
struct FileLook {
    FileIdentity identity;
    qint64 size = 0;
};
// The file at path now (after links), or nothing when there is none.
std::optional<FileLook> lookAt(const QString& path);
// The open file's identity, where the system tells it from the open file (else that of its path).
FileIdentity identityOf(const QFile& file);

}  // namespace orvanel
