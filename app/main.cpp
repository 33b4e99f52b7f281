#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/logo.h"
#include "app/program.h"
#include "app/working_folder.h"
#include "platform/application.h"
#include "platform/end_watch.h"
#include "platform/signal_watch.h"
#include "platform/system_path.h"
#include "platform/utf8_locale.h"

namespace {
// How long the end may take once the event loop has ended.
constexpr int kEndSeconds = 20;

// Another program of ours works in this folder: it is brought forward, and this start says so and
// ends, as two in one folder would write into the same trends and events.
int sayAnotherRunsHere(const QString& folder, qint64 holder) {
    const bool forward = orvanel::bringForward(holder);
    const QString process = holder > 0 ? QStringLiteral(", process %1").arg(holder) : QString();
    const QString text =
        QStringLiteral(
            "Orvanel Tavelin runs in this folder already (%1%2)%3.\n\nOne program works in a folder at a "
            "time, as two would write into the same trends and events. To watch a second device, start "
            "Orvanel Tavelin in another folder, or with --folder DIR.")
            .arg(QDir::toNativeSeparators(folder), process,
                 forward ? QStringLiteral(" and is brought to the front")
                         : QStringLiteral(": find its toolbar"));
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(QString(text).replace(QStringLiteral("\n\n"), QStringLiteral(" "))));
    QMessageBox box(QMessageBox::Information, orvanel::kApplicationTitle, text, QMessageBox::Ok);
    box.exec();
    return EXIT_FAILURE;
}
}  // namespace

int main(int argc, char* argv[]) {
    orvanel::useUtf8CharacterSet();
    orvanel::rememberArgumentBytes(argc, argv);
    orvanel::describeProgram();
    orvanel::answerInformationRequest(argc, argv);
    QApplication app(argc, argv);
    const orvanel::CommandLine commandLine = orvanel::readCommandLine(app);
    orvanel::setUpApplication(app);
    QString folderError;
    if (!commandLine.folder.isEmpty()) {
        if (!orvanel::enterWorkingFolder(commandLine.folder, folderError)) orvanel::showErrorBox(folderError);
    } else if (commandLine.desktopEntry && !orvanel::enterDesktopWorkingFolder(folderError)) {
        orvanel::showErrorBox(folderError);
    }
    app.setWindowIcon(orvanel::logoIcon());
    const QString folder = QDir::currentPath();
    const orvanel::FolderLock lock(folder);
    if (lock.outcome() == orvanel::FolderLock::Outcome::HeldByAnother)
        return sayAnotherRunsHere(folder, lock.holder());
    // No other program of ours saves there: what a kill left of a save goes.
    if (lock.outcome() == orvanel::FolderLock::Outcome::Held) orvanel::removeLeftoverTemporaries(folder);
    int status = 0;
    {
        // Watched before any window is made: a signal that comes as soon as the toolbar is seen
        // ends the program as Quit does, once the event loop reads it, not as its default would.
        auto watch = orvanel::Program::signalWatch();
        orvanel::Program program;
        program.endOnSignals(std::move(watch));
        program.showMainWindow();
        for (const QString& csv : commandLine.recorderCsvs) program.openRecorderCsv(csv);
        status = app.exec();
        // The end is bounded: every line is flushed by now, and a thread that cannot stop (a
        // read from a share that went away) does not keep the process alive.
        orvanel::boundTheEnd(kEndSeconds, status, "orvanel-tavelin");
    }
    return status;
}
