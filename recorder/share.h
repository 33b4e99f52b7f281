#pragma once
// The recorder's share: every byte read from the device goes, as it was read, to each client
// connected to a TCP port (plain, or TLS with a certificate and key), from the next whole line on,
// so that a desktop opens the share as its network port. A client may send lines back
// (device/share_protocol.h): the share's token first, then commands, which go on to the recorder
// only while it allows commands and only from a client that gave the token; every other is
// refused and counted.
//
// It runs on the recorder's thread, beside the port: its sockets never block, and each client's
// bytes not yet taken are bounded, so that a client that reads slowly or not at all is dropped
// with the reason, and never holds up the device's reading, the files or the other clients.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace orvanel::recorder {

class Metrics;

struct ShareSettings {
    QString address;   // "127.0.0.1:7070", "[::1]:7070"
    QByteArray token;  // empty: no client gives it
    bool allowCommands = false;
    QString certificateFile;  // both given: TLS
    QString keyFile;
    int maxClients = 128;
    qint64 clientBacklog = 65536;  // bytes a client may fall behind before it is dropped
};

class Share : public QObject {
    Q_OBJECT
public:
    // Listens; nothing, with error set, when it cannot (the address taken, the certificate or key
    // unreadable, TLS missing from this build).
    static std::unique_ptr<Share> start(const ShareSettings& settings, Metrics* metrics,
                                        const QString& source, QString& error);
    ~Share() override;

    int port() const;
    bool tls() const { return m_tls; }
    int clients() const { return static_cast<int>(m_clients.size()); }

    // The device's bytes, as read, in order.
    void deviceBytes(const QByteArray& bytes);
    // The port was lost, closed or opened: what comes next starts a line, as the recorder's own
    // framing takes it. A client that had only part of a line waits for the next line's start.
    void deviceReset();

signals:
    // A whole command of the device's set, from a client that gave the token, commands allowed.
    void command(const QByteArray& command, const QString& client);

private:
    struct Client;
    Share(const ShareSettings& settings, Metrics* metrics, const QString& source);
    void accept(QTcpSocket* socket);
    void readFrom(Client& client);
    void takeLine(Client& client, const QByteArray& line);
    void refuse(Client& client, const char* reason, const QString& words);
    void drop(QTcpSocket* socket, const char* reason, const QString& words);
    void forget(QTcpSocket* socket);
    Client* find(QTcpSocket* socket);
    void countClients();

    ShareSettings m_settings;
    Metrics* m_metrics;
    QString m_source;
    QTcpServer* m_server = nullptr;
    bool m_tls = false;
    bool m_atLineStart = true;  // the last device byte handed on ended a line (or none came yet)
    std::vector<std::unique_ptr<Client>> m_clients;
    qint64 m_refusedConnections = 0;
};

// Whether two secrets are the same, in a time that does not depend on where they differ.
bool sameSecret(const QByteArray& given, const QByteArray& expected);

}  // namespace orvanel::recorder
