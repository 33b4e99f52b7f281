/*
 * Starts the program in a fixed order: the information request is handled before a QApplication
 * exists, and the icon is drawn after, since a QPixmap needs one. The Program object is declared
 * after the application and so is destroyed before it.
 */
#include <QApplication>

#include "app/command_line.h"
#include "app/logo.h"
#include "app/program.h"
#include "platform/application.h"
#include "platform/utf8_locale.h"

int main(int argc, char* argv[]) {
    orvanel::useUtf8CharacterSet();
    orvanel::describeProgram();
    orvanel::answerInformationRequest(argc, argv);
    QApplication app(argc, argv);
    const orvanel::CommandLine commandLine = orvanel::readCommandLine(app);
    orvanel::setUpApplication(app);
    QString folderError;
    if (commandLine.desktopEntry && !orvanel::enterDesktopWorkingFolder(folderError))
        orvanel::showErrorBox(folderError);
    app.setWindowIcon(orvanel::logoIcon());
    orvanel::Program program;
    program.showMainWindow();
    for (const QString& csv : commandLine.recorderCsvs) program.openRecorderCsv(csv);
    program.endOnSignals();
    return app.exec();
}
