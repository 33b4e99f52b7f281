#pragma once
// Files written whole or not at all. The new bytes go to a temporary file beside the target, which
// is synced to the disk and then renamed over the target: a full disk, a crash or a kill during
// the write leaves the old file as it was, and a write that fails leaves nothing else behind. On
// Linux the temporary file has no name until it is complete, so that a kill leaves nothing
// either. A target that is a symbolic link is replaced where the link leads, and the new file
// keeps the permissions of the old. A folder whose entries this user may not change while its file
// may be written (a shared folder) gets the bytes written into the file itself, as nothing else
// can replace it there.
#include <QByteArray>
#include <QString>

#include "platform/errors.h"

namespace orvanel {

// A file that could not be written: "Cannot write <path>: <the system's reason>".
class FileWriteError : public Error {
public:
    FileWriteError(const QString& path, const QString& reason, int errnoValue);
    FileWriteError(const QString& path, int errnoValue);
    // The system's error number (0 where the platform gave none).
    int errnoValue() const { return m_errno; }

private:
    int m_errno;
};

// Replaces the file at path with exactly these bytes, or throws FileWriteError and leaves it as it
// was. A path that names no regular file (a named pipe, a device) throws Error "<path> is not a
// regular file"; a folder throws FileWriteError with EISDIR.
void writeFileWhole(const QString& path, const QByteArray& bytes);

namespace testing {
// For tests of a disk that fails: from now on every sync of a file written whole fails with this
// error number, as fsync does when the disk cannot take the bytes (0: syncs work again). Returns
// the number set before. Safe to call while other threads write.
int failSyncs(int errnoValue);
}  // namespace testing

}  // namespace orvanel
