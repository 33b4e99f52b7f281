#pragma once
// The Windows tests' side of the line host (line_host.h), which scripts/wine-run.sh starts for
// each test under Wine and names in ORVANEL_LINE_HOST (127.0.0.1:<port>), with the folder the
// prefix's COM<n> lead to in ORVANEL_WINE_PORTS.
#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <memory>

namespace orvanel::test {

// Asks the line host one request; returns the connection, for what follows the answer, and puts
// what the answer says after "OK " into answer. Throws with the host's reason when it refuses, and
// when there is no line host (the tests run on their own, not under scripts/wine-run.sh).
std::unique_ptr<QTcpSocket> askLineHost(const QByteArray& request, QByteArray* answer = nullptr);

// The folder COM<n> lead to, on Wine's drive Z:.
QString lineHostPortsFolder();

}  // namespace orvanel::test
