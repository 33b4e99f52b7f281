#pragma once
// Paths as the system has them. Qt keeps a path as text and reads the system's bytes as UTF-8, so
// a folder named with bytes that are not UTF-8 comes back from Qt (QDir::currentPath(),
// QDir::homePath(), QStandardPaths) with replacement characters in its name, and that text no
// longer names it. The folders that the program's paths start from are known here by their bytes:
// the current folder, the one the program started in, the home folder and the XDG folders. A path
// that starts with one of them, as Qt shows it, goes to the system with that folder's own bytes.
#include <QByteArray>
#include <QString>

namespace orvanel {

// The bytes to hand the system for a path: its own encoding, with a known folder at its start
// put back as the folder's bytes.
QByteArray systemPath(const QString& path);

// Whether something (a file, a folder, a device) is at the path, after links.
bool pathExists(const QString& path);
// Whether a regular file is at the path, after links.
bool isRegularFile(const QString& path);

// Keeps the bytes of the program's arguments whose text does not name them (a path on the command
// line that is not UTF-8, in any locale), as given and made absolute from the current folder, so
// that the paths Qt reads from the command line reach the system as they were given. Call at the
// start of main(), before anything changes the current folder. Windows gives its arguments as
// text: nothing to keep there.
void rememberArgumentBytes(int argc, char** argv);

// Makes the folder the current one, and one of the folders the program's paths start from. False
// (errno set) when it cannot be entered.
bool enterFolder(const QString& path);
// Creates the folder and the folders above it that are missing. False (errno set) on failure.
bool makeFolders(const QString& path);

// A name for the path that a library taking names as text (the serial port's) can open: the path
// itself where its text names it, else where it leads (its links followed), where that has a name
// the text names. A device is reached through a link of another encoding so.
QString openableName(const QString& path);

// The target of a symbolic link, read as the system has it (relative to the link's folder when
// the link says so), or nothing when the path is no link.
QString linkTarget(const QString& path);

// The name a Windows file call takes for a path: Windows' separators, and from 248 characters on
// (the longest folder name Windows takes in its plain form) the absolute name, resolved, in its
// extended-length form (\\?\C:\..., \\?\UNC\server\share\...), which Windows takes at any length
// whether long paths are enabled or not. A name that is extended already, a device's (\\.\COM1)
// and one that ends in a device name (NUL, CON, COM1, ...), which the extended form would make a
// file of, stay in their plain form. A relative path is taken from the current folder.
QString windowsFileName(const QString& path);

// The system's words for an errno value, as the system's locale words them.
QString systemErrorText(int errnoValue);

}  // namespace orvanel
