// The emulator plays the device on a pseudo-terminal, which this system does not offer. It still
// answers --help and --version as everywhere, and otherwise says why it cannot run.
#include <QCoreApplication>
#include <cstdio>

#include "platform/standard_output.h"
#include "sim/options.h"

int main(int argc, char** argv) {
    using namespace orvanel::sim;
    orvanel::printLinesAsTheyAre();
    const QCoreApplication app(argc, argv);  // names the program in the --help text
    QString error;
    const auto options = parseOptions(QCoreApplication::arguments().mid(1), error);
    if (!options) {
        std::fprintf(stderr, "orvanel-sim: %s\nTry 'orvanel-sim --help'.\n", error.toLocal8Bit().constData());
        return 2;
    }
    if (options->help || options->version) {
        std::fputs((options->help ? usage() : versionText()).toLocal8Bit().constData(), stdout);
        return 0;
    }
    std::fputs("orvanel-sim needs a system with pseudo-terminals (Linux, macOS).\n", stderr);
    return 1;
}
