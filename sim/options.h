#pragma once
// The emulator's command line.
#include <QString>
#include <QStringList>
#include <optional>

#include "sim/device_model.h"

namespace orvanel::sim {

struct Options {
    QString link;          // symbolic link made to the pty's slave
    int windowMs = 16000;  // real milliseconds per 16-second window
    OscillatorConfig oscillator;
    std::optional<double> loseReferenceAt;     // emulated seconds
    std::optional<double> restoreReferenceAt;  // emulated seconds
    QString record;
    QString recordSent;
    QString script;
    std::optional<double> hangupAfter;  // real seconds
    std::optional<double> replugAfter;  // real seconds
    bool help = false;
    bool version = false;
};

// The options, or nothing with a one-line error set. args excludes the program name.
std::optional<Options> parseOptions(const QStringList& args, QString& error);
// The --help text.
QString usage();
// The --version text: the program's name and version.
QString versionText();

}  // namespace orvanel::sim
