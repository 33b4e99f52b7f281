#pragma once
// Where "COM<n>" is on this machine. A COM number may lead to a port on the network: a file
// COM<n>-address in the ports folder ($XDG_CONFIG_HOME, by default ~/.config, then
// Orvanel_Tavelin/ports) holds its address (device/network_address.h), on every system (not
// "COM<n>.address": Windows takes any "COM3.x" for the device COM3). Otherwise,
// on Windows COM<n> is the device itself; elsewhere a link named COM<n> in the ports folder wins,
// and without one COM<n> is /dev/ttyS<n-1>. Both are looked up anew at each call.
#include <QByteArray>
#include <QString>
#include <optional>

namespace orvanel {

struct ResolvedPort {
    QString comName;     // "COM3"
    QString systemPath;  // what is opened: "COM3", "/dev/ttyUSB0", "/dev/ttyS2", "tcp://rack-7:4001"
    bool viaLink = false;     // through the ports folder: a link or a network address
    bool present = false;     // the device exists now (a network port: always, until a connection tells)
    bool network = false;     // systemPath is a network address
    QString certificateFile;  // a network port over TLS: the certificate its server's must chain to
    QString tokenFile;        // a network port to a recorder's share: the file that keeps its token
    QString mappingError;     // the ports folder's address for it cannot be read: why
};

QString portsFolder();
ResolvedPort resolvePort(int number);
// "COM3", or "COM3 (/dev/ttyUSB0)" where COM3 is another device, as messages and events name it.
QString portDescription(const ResolvedPort& port);

// The network address a COM number leads to, as the Config window sets it.
struct NetworkMapping {
    QString address;          // "tcp://HOST:PORT", "rfc2217://HOST:PORT", "tls://HOST:PORT"
    QString certificateFile;  // tls:// only; empty: the system's certificate authorities
};
QString networkMappingPath(int number);  // <ports folder>/COM<n>-address
QString tokenPath(int number);           // <ports folder>/COM<n>-token
// The mapping, nothing where there is none; error set (and nothing) where the file cannot be read.
std::optional<NetworkMapping> readNetworkMapping(int number, QString* error = nullptr);
// Written whole; throws FileWriteError. The ports folder is made where it is missing.
void writeNetworkMapping(int number, const NetworkMapping& mapping);
// Removes the mapping and the token: COM<n> is a serial port again.
void removeNetworkMapping(int number);

// The share token of a COM number's network port, kept where only this user may read it.
bool hasToken(int number);
void writeToken(int number, const QByteArray& token);  // throws FileWriteError
void removeToken(int number);

// A secret read from a file that only its owner may read: a regular file of at most 4 KiB, its
// last line end dropped. Refused, with error set in words, when it is missing, empty, too large,
// or (on Unix) readable by its group or others.
std::optional<QByteArray> readSecretFile(const QString& path, QString& error);

}  // namespace orvanel
