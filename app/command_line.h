#pragma once
// The program's command line: --help, --version, --desktop-entry, --folder and --recorder-csv,
// and the folder a start from the desktop entry works in.
#include <QString>
#include <QStringList>

class QApplication;

namespace orvanel {

// Sets the version and the desktop entry's name; call before the application object exists.
void describeProgram();

// Answers --help and --version before any window system is needed, so that they work without a
// display: prints the text and ends the process. Returns when argv asks for neither.
void answerInformationRequest(int& argc, char** argv);

struct CommandLine {
    bool desktopEntry = false;  // started from the desktop entry
    QString folder;             // the folder to work in, where one was given (it wins over the entry's)
    QStringList recorderCsvs;   // recorders' CSV files to follow in trends windows of their own
};

// Reads the running application's command line. Bad usage prints a one-line error and ends the
// process with status 1, as --help and --version end it with status 0.
CommandLine readCommandLine(const QApplication& app);

// The folder a start from the desktop entry works in, so that the settings file, the logs and the
// plot's scratch copy stay out of the home folder: Orvanel_Tavelin in the user's data folder
// ($XDG_DATA_HOME, by default ~/.local/share).
QString desktopWorkingFolder();

// Creates that folder if missing and makes it the current folder. On failure the current folder
// stays as it was and error says why.
bool enterDesktopWorkingFolder(QString& error);
// The same for a folder given with --folder.
bool enterWorkingFolder(const QString& folder, QString& error);

}  // namespace orvanel
