#include <QApplication>

#include "app/logo.h"
#include "app/program.h"
#include "platform/application.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    orvanel::setUpApplication(app);
    app.setWindowIcon(orvanel::logoIcon());
    orvanel::Program program;
    program.showMainWindow();
    return app.exec();
}
