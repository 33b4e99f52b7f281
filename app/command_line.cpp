#include "app/command_line.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/standard_output.h"
#include "platform/system_path.h"

namespace orvanel {

namespace {

// The desktop entry is Linux's; on Windows a shortcut may start the program so.
const QCommandLineOption kDesktopEntry(
    QStringLiteral("desktop-entry"),
#ifdef Q_OS_WIN
    QStringLiteral("Work in the folder %1 (created if missing) instead of the folder the program is started "
                   "in."));
#else
    QStringLiteral("Work in the folder %1 (created if missing) instead of the folder the program is started "
                   "in. The desktop entry starts the program so."));
#endif

const QCommandLineOption kFolder(
    QStringLiteral("folder"),
    QStringLiteral(
        "Work in DIR (created if missing): keep the settings, the trends and the events there. One "
        "program runs in a folder at a time; to watch a second device, start the program in another "
        "folder. Wins over --desktop-entry."),
    QStringLiteral("DIR"));

const QCommandLineOption kRecorderCsv(
    QStringLiteral("recorder-csv"),
    QStringLiteral("Show the CSV file an orvanel-recorder writes (--csv) in a trends window of its own, "
                   "following it as rows are added and across its rotation. May be given more than once."),
    QStringLiteral("FILE"));

void define(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Monitors and controls the Orvanel GPS-disciplined 10 MHz frequency standard\n"
                       "over one serial port. Its settings are kept in Tavelin.cfg in the folder it\n"
                       "works in: the folder it is started in, unless --desktop-entry or --folder\n"
                       "is given. One program works in a folder at a time.\n"
                       "The toolbar opens every window: Monitor, Statistics, Control, Plot, and from\n"
                       "its Windows menu Trends (Ctrl+T), Event Log (Ctrl+E), Summary of the\n"
                       "Period and Frequency Stability."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption desktopEntry = kDesktopEntry;
    desktopEntry.setDescription(
        kDesktopEntry.description().arg(QDir::toNativeSeparators(desktopWorkingFolder())));
    parser.addOption(desktopEntry);
    parser.addOption(kFolder);
    parser.addOption(kRecorderCsv);
}

}  // namespace

void describeProgram() {
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANEL_VERSION));
    // The desktop entry's name, without ".desktop": the window system matches the windows to it.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORVANEL_APP_ID));
}

void answerInformationRequest(int& argc, char** argv) {
    bool asked = false;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        for (const char* option : {"-h", "--help", "-v", "--version"})
            asked = asked || std::strcmp(argv[i], option) == 0;
    if (!asked) return;
    printLinesAsTheyAre();
    // No window system yet, so its options (-platform and the like) are unknown to this parser:
    // the answer is given regardless.
    const QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    define(parser);
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
    parser.showHelp(EXIT_SUCCESS);
}

CommandLine readCommandLine(const QApplication& app) {
    QCommandLineParser parser;
    define(parser);
    parser.process(app);
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
        std::fprintf(stderr, "%s: unexpected argument '%s'\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(extra.first()));
        std::exit(EXIT_FAILURE);
    }
    CommandLine line;
    line.desktopEntry = parser.isSet(kDesktopEntry);
    if (parser.isSet(kFolder)) line.folder = QFileInfo(parser.value(kFolder)).absoluteFilePath();
    // Named from the folder the program was started in, before a desktop start changes it.
    for (const QString& file : parser.values(kRecorderCsv)) line.recorderCsvs << QFileInfo(file).absoluteFilePath();
    return line;
}

QString desktopWorkingFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Orvanel_Tavelin");
}

bool enterDesktopWorkingFolder(QString& error) {
    return enterWorkingFolder(desktopWorkingFolder(), error);
}

bool enterWorkingFolder(const QString& folder, QString& error) {
    if (!makeFolders(folder) || !enterFolder(folder)) {
        const QString reason = systemErrorText(errno);
        error =
            QStringLiteral("Cannot work in the folder %1 (%2); working in %3 instead.")
                .arg(QDir::toNativeSeparators(folder), reason, QDir::toNativeSeparators(QDir::currentPath()));
        return false;
    }
    return true;
}

}  // namespace orvanel
