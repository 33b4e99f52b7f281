#pragma once
// A port on the network, as a COM number may lead to one and the recorder's --port takes it:
//   tcp://HOST:PORT      the device's bytes as they stand (a terminal server's raw port, a
//                        recorder's share)
//   rfc2217://HOST:PORT  Telnet with the COM port option: the server's serial line is set to
//                        4800 8N1 without flow control, and the bytes are escaped as Telnet has it
//   tls://HOST:PORT      the device's bytes as they stand, inside TLS (a recorder's share on a
//                        network), the server's certificate checked against HOST
// HOST is a name, an IPv4 address or an IPv6 address in brackets; PORT is 1 to 65535.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace orvanel {

struct NetworkAddress {
    enum class Kind { Raw, Rfc2217, Tls };
    Kind kind = Kind::Raw;
    QString host;  // without the brackets of an IPv6 address
    quint16 port = 0;

    QString scheme() const;
    QString text() const;      // as it is written: "rfc2217://rack-7:4001"
    QString hostPort() const;  // "rack-7:4001", "[::1]:4001"
};

// Whether text is written as a network address ("scheme://..."), well formed or not: such a
// text is never a device path.
bool isNetworkAddressText(const QString& text);

// The address, or nothing with error set to what is wrong with it, in words.
std::optional<NetworkAddress> parseNetworkAddress(const QString& text, QString* error = nullptr);

}  // namespace orvanel
