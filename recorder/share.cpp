/*
 * Hands the device's byte stream to connected TCP or TLS clients and takes command lines back from
 * them. start() builds and opens the listener, accept() turns each pending connection into a
 * Client, and deviceBytes() writes to those clients and drops the ones too far behind. In the
 * other direction readFrom() cuts a client's bytes into lines and takeLine() treats each as a
 * token, a refusal or a command signal. m_clients holds the state of the connected clients, and
 * the socket pointer is the key to it, since a Client can go away while its socket's bytes are
 * being handled.
 */
#include "recorder/share.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "device/commands.h"
#include "device/share_protocol.h"
#include "recorder/metrics.h"
#include "recorder/service.h"

namespace orvanel::recorder {

namespace {
constexpr int kListenBacklog = 1024;
constexpr int kHandshakeTimeoutMs = 5000;
// What the system holds for a client beyond the share's own backlog: small, so that the backlog
// is what bounds a client that does not read.
constexpr int kSystemSendBuffer = 16384;
// How many connections that could not be taken (too many clients, a failed handshake) are said
// in the log before the rest are only counted.
constexpr qint64 kRefusalsSaid = 10;

// Brackets around an IPv6 host keep its own colons apart from the one before the port, as in
// "[::1]:50000".
QString peerOf(const QTcpSocket& socket) {
    const QHostAddress address = socket.peerAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(socket.peerPort());
}

// Splits at the last colon, so "[::1]:7070" gives "[::1]", then "::1" without its brackets, and
// port 7070. An address with no colon or with nothing before it fails. host and port are written
// even when the result is false, so they count only after true.
bool splitAddress(const QString& address, QHostAddress& host, quint16& port) {
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) return false;
    QString hostText = address.left(colon);
    if (hostText.startsWith(QLatin1Char('[')) && hostText.endsWith(QLatin1Char(']')))
        hostText = hostText.mid(1, hostText.size() - 2);
    bool ok = false;
    const uint number = address.mid(colon + 1).toUInt(&ok);
    port = static_cast<quint16>(number);
    // QHostAddress parses numeric addresses and looks up no names, so "localhost:7070" leaves host
    // null and is refused.
    host = QHostAddress(hostText);
    // The range is checked on the wide number, because the cast above wraps: 70000 would become
    // port 4464.
    return ok && number <= 65535 && !host.isNull();
}
}  // namespace

bool sameSecret(const QByteArray& given, const QByteArray& expected) {
    // Digests of both, compared byte by byte without an early end: neither the length nor the
    // place of the first difference shows in the time taken.
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    // Collects the differing bits of all byte pairs and stays 0 only when the digests are equal.
    // Both digests have the same length, so one index serves for both.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    // An empty expected secret matches nothing, not even an empty given one.
    return difference == 0 && !expected.isEmpty();
}

// One connected client. The Share owns it through m_clients, and forget() frees it, after which
// references to it are dead.
struct Share::Client {
    QTcpSocket* socket;
    QString peer;
    bool synced;  // at a line start of the device's bytes: from here on it gets them all
    // Cleared by the first whole line whatever it holds; a token counts only on that line.
    bool firstLine = true;
    bool gaveToken = false;
    // Set once a refusal or a wrong token has been logged; later refusals of this client only
    // reach the metrics.
    bool refusalSaid = false;
    QByteArray line;  // what it sent since its last line feed
};

Share::Share(const ShareSettings& settings, Metrics* metrics, const QString& source)
    : m_settings(settings), m_metrics(metrics), m_source(source) {}

Share::~Share() {
    for (const auto& client : m_clients) {
        // Disconnected first, because abort() can emit disconnected, whose handler would erase
        // from m_clients during this loop.
        client->socket->disconnect(this);
        client->socket->abort();
        delete client->socket;
    }
    m_clients.clear();
}

std::unique_ptr<Share> Share::start(const ShareSettings& settings, Metrics* metrics, const QString& source,
                                    QString& error) {
    QHostAddress host;
    quint16 port = 0;
    if (!splitAddress(settings.address, host, port)) {
        error = QStringLiteral("cannot share on %1: not a numeric address and port").arg(settings.address);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it. From here on, a return with an
    // error also deletes the server, which is a child of the share.
    std::unique_ptr<Share> share(new Share(settings, metrics, source));
    // One of the two paths is enough to choose TLS; plain TCP is used only when both are empty.
    const bool tls = !settings.certificateFile.isEmpty() || !settings.keyFile.isEmpty();
    if (tls) {
        if (!QSslSocket::supportsSsl()) {
            error = QStringLiteral("cannot share over TLS: this build has no TLS library");
            return nullptr;
        }
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(settings.certificateFile);
        if (chain.isEmpty()) {
            error =
                QStringLiteral("cannot share over TLS: no certificate in %1").arg(settings.certificateFile);
            return nullptr;
        }
        QFile keyFile(settings.keyFile);
        if (!keyFile.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot share over TLS: cannot read the key %1: %2")
                        .arg(settings.keyFile, keyFile.errorString());
            return nullptr;
        }
        // Reads at most 1 MiB, so a wrong path to a huge file does not fill the memory.
        const QByteArray keyBytes = keyFile.read(1 << 20);
        // QSslKey has to be told the algorithm, so RSA is tried first and EC when that gives a
        // null key.
        QSslKey key(keyBytes, QSsl::Rsa);
        if (key.isNull()) key = QSslKey(keyBytes, QSsl::Ec);
        if (key.isNull()) {
            error = QStringLiteral("cannot share over TLS: %1 holds no RSA or EC private key in PEM")
                        .arg(settings.keyFile);
            return nullptr;
        }
        auto* server = new QSslServer(share.get());
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificateChain(chain);
        configuration.setPrivateKey(key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients show the token, not a certificate
        server->setSslConfiguration(configuration);
        server->setHandshakeTimeout(kHandshakeTimeoutMs);
        Share* self = share.get();
        QObject::connect(server, &QSslServer::errorOccurred, self,
                         [self](QSslSocket* socket, QAbstractSocket::SocketError) {
                             // The counter is shared with the clients turned away in accept(), so
                             // the log takes ten of both kinds together. The metrics count each
                             // one.
                             if (++self->m_refusedConnections <= kRefusalsSaid)
                                 say(Priority::Info, self->m_source,
                                     QStringLiteral("share: a TLS connection from %1 failed: %2")
                                         .arg(peerOf(*socket), socket->errorString()));
                             if (self->m_metrics) self->m_metrics->shareClientDropped("tls-failed");
                         });
        share->m_server = server;
        share->m_tls = true;
    } else {
        share->m_server = new QTcpServer(share.get());
    }
    // The backlog size has to be set before listen(), which passes it to the system. The second
    // limit is for connections already accepted but not yet fetched by nextPendingConnection().
    share->m_server->setListenBacklogSize(kListenBacklog);
    share->m_server->setMaxPendingConnections(kListenBacklog);
    if (!share->m_server->listen(host, port)) {
        error =
            QStringLiteral("cannot share on %1: %2").arg(settings.address, share->m_server->errorString());
        return nullptr;
    }
    Share* self = share.get();
    // Empties the whole queue at each call, so it does not matter that two signals lead here: the
    // second call finds nothing left.
    const auto acceptPending = [self] {
        while (QTcpSocket* socket = self->m_server->nextPendingConnection()) self->accept(socket);
    };
    QObject::connect(share->m_server, &QTcpServer::newConnection, self, acceptPending);
    // With TLS a connection joins the queue only after its handshake, which can be later than
    // newConnection; this signal reports that moment.
    QObject::connect(share->m_server, &QTcpServer::pendingConnectionAvailable, self, acceptPending);
    // QTcpServer stops accepting after such an error until resumeAccepting() is called. The server
    // is the timer's context, so the call is not made once the server is gone.
    QObject::connect(share->m_server, &QTcpServer::acceptError, self, [self](QAbstractSocket::SocketError) {
        // Out of descriptors, most likely: a pause, then accepting again.
        QTimer::singleShot(100, self->m_server, [self] { self->m_server->resumeAccepting(); });
    });
    if (metrics) metrics->shareClients(0);
    return share;
}

// The port really bound, which differs from the configured one when that was 0 and the system
// chose.
int Share::port() const {
    return m_server ? m_server->serverPort() : 0;
}

// Compares pointers only and gives null when the client is gone, so callers also use it to ask
// whether a client survived a call.
Share::Client* Share::find(QTcpSocket* socket) {
    for (const auto& client : m_clients)
        if (client->socket == socket) return client.get();
    return nullptr;
}

void Share::countClients() {
    if (m_metrics) m_metrics->shareClients(clients());
}

// Takes over a connection from the server's queue: turns it away when the share is full, otherwise
// registers it and wires its signals.
void Share::accept(QTcpSocket* socket) {
    // The socket was the server's child; from now on it belongs to the share.
    socket->setParent(this);
    if (clients() >= m_settings.maxClients) {
        if (++m_refusedConnections <= kRefusalsSaid)
            say(Priority::Warning, m_source,
                QStringLiteral("share: %1 turned away: %2 clients are connected already")
                    .arg(peerOf(*socket))
                    .arg(m_settings.maxClients));
        if (m_metrics) m_metrics->shareClientDropped("too-many-clients");
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSystemSendBuffer);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    socket->setReadBufferSize(share::kMaxClientLine);
    auto client = std::make_unique<Client>();
    client->socket = socket;
    client->peer = peerOf(*socket);
    // In the middle of a device line the client starts unsynced, and deviceBytes() holds its bytes
    // back until the next line feed.
    client->synced = m_atLineStart;
    // Stays valid after the move, since the vector holds pointers and the Client itself does not
    // move.
    Client* c = client.get();
    m_clients.push_back(std::move(client));
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (Client* found = find(socket)) readFrom(*found);
    });
    // Runs when the connection ends by itself; drop() disconnects this handler first. The client
    // is still in m_clients when the line is logged, hence the minus one.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (Client* found = find(socket))
            say(Priority::Info, m_source,
                QStringLiteral("share: %1 left (%2 connected)").arg(found->peer).arg(clients() - 1));
        forget(socket);
    });
    say(Priority::Info, m_source,
        QStringLiteral("share: %1 connected%2 (%3 connected)")
            .arg(c->peer, m_tls ? QStringLiteral(" over TLS") : QString())
            .arg(clients()));
    countClients();
    // Bytes that arrived before readyRead was connected give no new signal, so they are read here.
    // This comes last because readFrom() may drop the client and leave c dangling.
    if (socket->bytesAvailable() > 0) readFrom(*c);
}

void Share::deviceBytes(const QByteArray& bytes) {
    // An empty read must not reach the end of this method, where it would set m_atLineStart to
    // false.
    if (bytes.isEmpty()) return;
    std::vector<QTcpSocket*> behind;
    qint64 sent = 0;
    for (const auto& client : m_clients) {
        QByteArray part = bytes;
        // An unsynced client gets only what follows the first line feed: of "ab\ncd\n" it is sent
        // "cd\n". With "ab\n" nothing is left to send, but it is synced for the next bytes.
        if (!client->synced) {
            const qsizetype end = bytes.indexOf('\n');
            if (end < 0) continue;
            part = bytes.mid(end + 1);
            client->synced = true;
            if (part.isEmpty()) continue;
        }
        // Handed to the system at once, as far as it takes them: what stays is how far behind
        // the client is.
        client->socket->write(part);
        client->socket->flush();
        // Summed over the clients: 100 bytes to three synced clients count as 300.
        sent += part.size();
        // Measured after the flush, so it is what the system did not take. Dropping erases from
        // m_clients, so it waits until the loop over them has ended.
        if (client->socket->bytesToWrite() > m_settings.clientBacklog) behind.push_back(client->socket);
    }
    m_atLineStart = bytes.endsWith('\n');
    if (sent > 0 && m_metrics) m_metrics->shareSent(sent);
    for (QTcpSocket* socket : behind)
        drop(socket, "too-slow",
             QStringLiteral("it took none of the last %1 bytes").arg(m_settings.clientBacklog));
}

// After a reset in mid-line the present clients wait for a line feed again, while one that
// connects now starts with the very next byte. At a line start nobody holds part of a line, so
// nobody has to wait.
void Share::deviceReset() {
    if (!m_atLineStart)
        for (const auto& client : m_clients) client->synced = false;
    m_atLineStart = true;
}

// Collects bytes across reads until a line feed, so a line may arrive in pieces and one read may
// hold several lines.
void Share::readFrom(Client& client) {
    QTcpSocket* socket = client.socket;
    while (socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->read(share::kMaxClientLine);
        for (const char c : bytes) {
            client.line += c;
            if (c == '\n') {
                // Copied and cleared before the call, because takeLine() may end with the client
                // gone and client.line with it.
                const QByteArray line = client.line;
                client.line.clear();
                takeLine(client, line);
                // takeLine() can emit command(), and what its receivers do may remove this client;
                // client must not be touched then.
                if (!find(socket)) return;  // dropped meanwhile
            } else if (client.line.size() > share::kMaxClientLine) {
                // A line may hold kMaxClientLine bytes before its line feed; one more byte that is
                // no line feed ends the connection.
                drop(socket, "line-too-long",
                     QStringLiteral("it sent more than %1 bytes without a line feed")
                         .arg(share::kMaxClientLine));
                return;
            }
        }
    }
}

// The line comes with its line feed. The checks go from the share's settings to the client and
// then to the line itself, so the reason counted is the first that applies.
void Share::takeLine(Client& client, const QByteArray& line) {
    const bool first = client.firstLine;
    client.firstLine = false;
    if (line.startsWith(share::kTokenPrefix)) {
        if (!first) {
            refuse(client, "token-late", QStringLiteral("a token after its first line"));
            return;
        }
        QByteArray token = line.mid(share::kTokenPrefix.size());
        while (token.endsWith('\n') || token.endsWith('\r')) token.chop(1);
        // Without a configured token no client can pass, whatever it sends.
        client.gaveToken = !m_settings.token.isEmpty() && sameSecret(token, m_settings.token);
        token.fill('\0');
        if (!client.gaveToken) {
            say(Priority::Warning, m_source,
                QStringLiteral("share: %1 gave a wrong token; its commands are refused").arg(client.peer));
            if (m_metrics) m_metrics->shareCommandRefused("wrong-token");
            // The warning above already told of this client, so its refused commands are then
            // counted without another line.
            client.refusalSaid = true;
        } else {
            say(Priority::Info, m_source, QStringLiteral("share: %1 gave the token").arg(client.peer));
        }
        return;
    }
    if (!m_settings.allowCommands) {
        refuse(client, "not-allowed",
               QStringLiteral("this recorder takes no commands (it was started without --share-commands)"));
    } else if (!client.gaveToken) {
        refuse(client, "no-token", QStringLiteral("it gave no token, or a wrong one"));
    } else if (!commands::isCommand(line)) {
        refuse(client, "not-a-command", QStringLiteral("what it sent is no command of the device"));
    } else {
        emit command(line, client.peer);
    }
}

// The client stays connected and goes on receiving the device's bytes; only its line is discarded.
void Share::refuse(Client& client, const char* reason, const QString& words) {
    if (m_metrics) m_metrics->shareCommandRefused(reason);
    if (client.refusalSaid) return;
    client.refusalSaid = true;
    say(Priority::Warning, m_source,
        QStringLiteral("share: a command from %1 refused: %2 (said once per client, all counted)")
            .arg(client.peer, words));
}

void Share::drop(QTcpSocket* socket, const char* reason, const QString& words) {
    Client* client = find(socket);
    if (!client) return;
    say(Priority::Warning, m_source, QStringLiteral("share: %1 dropped: %2").arg(client->peer, words));
    if (m_metrics) m_metrics->shareClientDropped(reason);
    // Keeps abort() from running the disconnected handler, which would log the client as having
    // left and forget it first.
    socket->disconnect(this);
    socket->abort();
    forget(socket);
}

void Share::forget(QTcpSocket* socket) {
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if ((*it)->socket != socket) continue;
        // Frees the Client and invalidates the iterator, so the loop must return and not go on.
        m_clients.erase(it);
        socket->disconnect(this);
        // Deferred, because this can run inside one of the socket's own signals.
        socket->deleteLater();
        countClients();
        return;
    }
}

}  // namespace orvanel::recorder
