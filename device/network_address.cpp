/*
 * Reads an address written as scheme, host and port into a NetworkAddress, and writes one back.
 * The parser cuts the text at "://", then at the colon before the port, and checks each piece
 * before it gives a result. It takes off the brackets of an IPv6 address and hostPort() puts them
 * back, so what text() writes for a parsed address parses to the same one.
 */
#include "device/network_address.h"

#include <QRegularExpression>

namespace orvanel {

QString NetworkAddress::scheme() const {
    switch (kind) {
        case Kind::Raw:
            return QStringLiteral("tcp");
        case Kind::Rfc2217:
            return QStringLiteral("rfc2217");
        case Kind::Tls:
            return QStringLiteral("tls");
    }
    return {};
}

QString NetworkAddress::hostPort() const {
    // Without brackets the port would run into an IPv6 address: "::1" with 4001 would become
    // "::1:4001".
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

QString NetworkAddress::text() const {
    return scheme() + QStringLiteral("://") + hostPort();
}

bool isNetworkAddressText(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return pattern.match(text.trimmed()).hasMatch();
}

std::optional<NetworkAddress> parseNetworkAddress(const QString& given, QString* error) {
    const auto fail = [&](const QString& why) -> std::optional<NetworkAddress> {
        if (error) *error = why;
        return std::nullopt;
    };
    const QString text = given.trimmed();
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    // Covers both no "://" at all (-1) and nothing before it (0).
    if (schemeEnd <= 0)
        return fail(
            QStringLiteral("'%1' is not a network address: write tcp://HOST:PORT or rfc2217://HOST:PORT")
                .arg(text));
    NetworkAddress address;
    const QString scheme = text.left(schemeEnd).toLower();
    if (scheme == QLatin1String("tcp"))
        address.kind = NetworkAddress::Kind::Raw;
    else if (scheme == QLatin1String("rfc2217"))
        address.kind = NetworkAddress::Kind::Rfc2217;
    else if (scheme == QLatin1String("tls"))
        address.kind = NetworkAddress::Kind::Tls;
    else
        return fail(QStringLiteral("'%1' is not a network address this program speaks: tcp://, rfc2217:// or "
                                   "tls:// only")
                        .arg(text));
    QString rest = text.mid(schemeEnd + 3);
    if (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    QString host, portText;
    if (rest.startsWith(QLatin1Char('['))) {
        // Looks for both characters, as the address has colons of its own: in "[::1]:4001" close
        // is 4, the host "::1" and the port text "4001".
        const qsizetype close = rest.indexOf(QStringLiteral("]:"));
        if (close < 0) return fail(QStringLiteral("'%1' needs [IPv6 address]:PORT").arg(text));
        host = rest.mid(1, close - 1);
        portText = rest.mid(close + 2);
        static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f.]*:[0-9A-Fa-f:.]*$"));
        if (!ipv6.match(host).hasMatch())
            return fail(QStringLiteral("'%1' is not an IPv6 address").arg(host));
    } else {
        // An IPv6 address without brackets is cut here too, "::1:4001" into "::1" and "4001", and
        // then refused for the colons left in its host.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return fail(QStringLiteral("'%1' has no port: write %2://HOST:PORT").arg(text, scheme));
        host = rest.left(colon);
        portText = rest.mid(colon + 1);
        // A host name of letters, digits, hyphens and dots (RFC 1123), or an IPv4 address.
        static const QRegularExpression name(QStringLiteral(
            "^(?=.{1,253}$)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}"
            "[A-Za-z0-9])?)*\\.?$"));
        if (!name.match(host).hasMatch())
            return fail(QStringLiteral("'%1' is not a host name or address").arg(host));
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    const uint port = portText.toUInt();
    // toUInt gives 0 for what it cannot read. The pattern also refuses a sign, and the range
    // refuses five digits such as 65536, so the cast to quint16 below loses nothing.
    if (!digits.match(portText).hasMatch() || port < 1 || port > 65535)
        return fail(QStringLiteral("'%1' is not a port from 1 to 65535").arg(portText));
    address.host = host;
    address.port = static_cast<quint16>(port);
    return address;
}

}  // namespace orvanel
