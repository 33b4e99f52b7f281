#pragma once
// The recorder's command line.
#include <QString>
#include <QStringList>
#include <optional>

namespace orvanel::recorder {

struct Options {
    QString port;            // "COM3" or a device path
    QString logPath;         // the classic log file
    QString csvPath;         // the timestamped log
    QString metricsAddress;  // "127.0.0.1:9876", "[::1]:9876"; empty: no endpoint
    QString name;            // the device label of the metrics; default: the port as given
    int retrySeconds = 3;    // between attempts to open a missing port
    // The share: the device's line served to clients on a TCP port; empty: none.
    QString shareAddress;                // "127.0.0.1:7070", "[::1]:7070"
    QString shareTokenFile;              // the token that lets a client send commands, kept in a file
    bool shareCommands = false;          // commands from clients that gave the token go to the device
    QString shareCertificate, shareKey;  // TLS, both or neither
    bool shareTrustedNetwork = false;    // plain TCP on an address beyond this machine
    int shareClients = 128;
    int shareBacklogKiB = 64;
    bool help = false;
    bool version = false;
};

// The options, or nothing with error set to a one-line reason. args excludes the program name.
std::optional<Options> parseOptions(const QStringList& args, QString& error);
QString usage();

// n for "COM<n>" (n from 1 to 999), resolved through the ports folder at each open; 0 for anything
// else, a device path opened as it stands.
int comPortNumber(const QString& port);

}  // namespace orvanel::recorder
