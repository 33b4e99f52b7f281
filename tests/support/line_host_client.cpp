/*
 * Opens one TCP connection per request to the address in ORVANEL_LINE_HOST and blocks until the
 * answer line has come; a failure is thrown as std::runtime_error, and unwinding closes the
 * socket.
 */
#include "support/line_host_client.h"

#include <stdexcept>

namespace orvanel::test {

namespace {
constexpr int kAnswerMs = 10000;

[[noreturn]] void fail(const QString& why) {
    throw std::runtime_error(why.toStdString());
}
}  // namespace

std::unique_ptr<QTcpSocket> askLineHost(const QByteArray& request, QByteArray* answer) {
    const QString address = qEnvironmentVariable("ORVANEL_LINE_HOST");
    // An unset variable reads as an empty string, so colon is -1 and the message below is thrown.
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        fail(QStringLiteral(
            "no line host: the Windows tests play the device on a pseudo-terminal of the Linux side, "
            "run them under Wine through scripts/wine-run.sh"));
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(address.left(colon), static_cast<quint16>(address.mid(colon + 1).toUInt()));
    if (!socket->waitForConnected(kAnswerMs))
        fail(QStringLiteral("cannot reach the line host at ") + address);
    socket->write(request + '\n');
    while (!socket->canReadLine())
        if (!socket->waitForReadyRead(kAnswerMs))
            fail(QStringLiteral("the line host did not answer ") + request);
    // Takes the answer line alone: frames that came right behind it stay buffered for the caller.
    const QByteArray line = socket->readLine().trimmed();
    if (line != "OK" && !line.startsWith("OK "))
        fail(QStringLiteral("line host: ") + QString::fromUtf8(line));
    // "OK /dev/pts/4" gives "/dev/pts/4", a bare "OK" an empty answer.
    if (answer) *answer = line.mid(3);
    return socket;
}

QString lineHostPortsFolder() {
    return qEnvironmentVariable("ORVANEL_WINE_PORTS");
}

}  // namespace orvanel::test
