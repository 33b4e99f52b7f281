#pragma once
// Reading a file that must be a regular one: a named pipe, a device or a folder at the path is
// refused without waiting on it, whatever took the name between a look and the open. The file
// stays open for reading while others write, rename or remove it (on Windows too), as a log
// follower needs.
#include <QString>
#include <optional>

class QFile;

namespace orvanel {

// Which file the path names now, and which one an open file is, so that a file renamed away and
// another made at its name (a log rotated) is told apart: device and inode, or on Windows the
// volume and the file's index on it (which a rename keeps; its birth time is no mark, as NTFS gives
// a file made under a name just freed the old one's).
struct FileIdentity {
    unsigned long long device = 0, inode = 0;
    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
struct FileLook {
    FileIdentity identity;
    qint64 size = 0;
};

// Opens the regular file at path (after links) for reading into file, and tells which file it
// is. Throws Error: "<path> is not a regular file", or "Cannot read <path>: <the system's reason>".
FileIdentity openRegularForReading(QFile& file, const QString& path);

// The file at path now (after links), or nothing when there is none (or it cannot be looked at).
std::optional<FileLook> lookAt(const QString& path);

}  // namespace orvanel
