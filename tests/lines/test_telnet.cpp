// The network port's texts and the Telnet client of rfc2217:// ports: addresses as a user writes
// them, the device's bytes out of a server's stream whatever it mixes in and wherever the stream is
// cut, the answers the client gives, and the line settings it asks for.
#include <QtTest>

#include "device/network_address.h"
#include "device/telnet.h"

using namespace orvanel;

namespace {
constexpr char IAC = char(0xFF), DONT = char(0xFE), DO = char(0xFD), WONT = char(0xFC), WILL = char(0xFB),
               SB = char(0xFA), SE = char(0xF0);
QByteArray b(std::initializer_list<char> bytes) {
    return QByteArray(bytes.begin(), static_cast<qsizetype>(bytes.size()));
}
// A client that has greeted the server, as the transport's is once connected.
TelnetClient greeted() {
    TelnetClient client;
    // The greeting's bytes are dropped, but the call itself counts: it leaves binary mode asked
    // for in both directions, the state from which the rows of deviceBytes_data() and
    // answers_data() start.
    client.greeting();
    return client;
}
}  // namespace

// The tests drive TelnetClient without a socket. What the server sends goes into receive(), which
// returns the device's bytes and puts the client's answers into a second array; send() turns
// outgoing bytes into what goes on the wire. A client remembers its options and half-read commands
// from call to call, so a new one is made wherever a clean start is needed.
class TestTelnet : public QObject {
    Q_OBJECT
private slots:
    void addresses_data();
    void addresses();
    void deviceBytes_data();
    void deviceBytes();
    void answers_data();
    void answers();
    void lineSettingsOnce();
    void outsideBinaryMode();
    void sendDoublesIac();
    void longStreamCutAnywhere();
};

void TestTelnet::addresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed");  // empty: refused
    QTest::newRow("raw") << "tcp://rack-7.lab:4001"
                         << "tcp://rack-7.lab:4001";
    QTest::newRow("rfc2217") << "rfc2217://10.1.2.3:2217"
                             << "rfc2217://10.1.2.3:2217";
    QTest::newRow("tls") << "tls://share.lab:7070"
                         << "tls://share.lab:7070";
    QTest::newRow("upper-case scheme, blanks, slash") << "  TCP://host:1/ "
                                                      << "tcp://host:1";
    QTest::newRow("ipv6") << "tcp://[::1]:4001"
                          << "tcp://[::1]:4001";
    QTest::newRow("no port") << "tcp://host"
                             << "";
    QTest::newRow("port 0") << "tcp://host:0"
                            << "";
    // Together with port 0 this marks the range, 1 to 65535. A port put into 16 bits without a
    // check would wrap 65536 to 0.
    QTest::newRow("port 65536") << "tcp://host:65536"
                                << "";
    QTest::newRow("port not digits") << "tcp://host:40x1"
                                     << "";
    QTest::newRow("other scheme") << "telnet://host:23"
                                  << "";
    QTest::newRow("no scheme") << "host:4001"
                               << "";
    QTest::newRow("a path in the host") << "tcp://host/x:4001"
                                        << "";
    QTest::newRow("blank in the host") << "tcp://ho st:4001"
                                       << "";
    QTest::newRow("ipv6 without brackets") << "tcp://::1:4001"
                                           << "";
    QTest::newRow("empty host") << "tcp://:4001"
                                << "";
}

void TestTelnet::addresses() {
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    QString error;
    const std::optional<NetworkAddress> address = parseNetworkAddress(text, &error);
    QCOMPARE(address ? address->text() : QString(), parsed);
    QCOMPARE(error.isEmpty(), !parsed.isEmpty());
    QVERIFY(isNetworkAddressText(text) || !parsed.isEmpty() || !text.contains(QLatin1String("://")));
}

void TestTelnet::deviceBytes_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("malformed");
    const QByteArray line = "L U  1698 . . 6801 0001 0001 0015 00\r\n";
    QTest::newRow("plain line") << line << line << 0;
    QTest::newRow("doubled IAC is one 0xFF") << b({'a', IAC, IAC, 'b'}) << b({'a', IAC, 'b'}) << 0;
    QTest::newRow("modem state notification dropped")
        << line + b({IAC, SB, 44, char(107), char(0x33), IAC, SE}) + line << line + line << 0;
    // After the 106 come three IACs and an SE: the first two are one data byte, the third with the
    // SE is the end. Pairing them otherwise would miss the end and swallow the y.
    QTest::newRow("line state with a doubled IAC inside")
        << b({'x', IAC, SB, 44, char(106), IAC, IAC, IAC, SE, 'y'}) << QByteArray("xy") << 0;
    QTest::newRow("baud answer dropped")
        << b({IAC, SB, 44, char(101), 0, 0, 0x12, char(0xC0), IAC, SE}) + line << line << 0;
    QTest::newRow("NOP, GA, data mark, break")
        << b({'a', IAC, char(241), IAC, char(249), IAC, char(242), IAC, char(243), 'b'}) << QByteArray("ab")
        << 0;
    QTest::newRow("stray SE") << b({'a', IAC, SE, 'b'}) << QByteArray("ab") << 1;
    // The IAC WILL breaks the subnegotiation off and is still read as a command with its option
    // byte; otherwise the 3 would turn up among the device's bytes.
    QTest::newRow("subnegotiation cut short by a command")
        << b({'a', IAC, SB, 44, 7, 7, IAC, WILL, 3, 'b'}) << QByteArray("ab") << 1;
    QTest::newRow("subnegotiation cut short by another")
        << b({'a', IAC, SB, 44, 7, IAC, SB, 44, 8, IAC, SE, 'b'}) << QByteArray("ab") << 1;
    // The 500 bytes are given up as one malformed subnegotiation, yet its IAC SE is still waited
    // for, so that none of the z bytes pass for device data.
    QTest::newRow("overlong subnegotiation dropped, stream read on")
        << QByteArray("a") + b({IAC, SB, 44}) + QByteArray(500, 'z') + b({IAC, SE}) + line << "a" + line << 1;
    QTest::newRow("NUL and CR pass in binary mode")
        << QByteArray("a\r\0b", 4) << QByteArray("a\r\0b", 4) << 0;
    // An unfinished subnegotiation is not malformed: its rest may come with the next receive().
    QTest::newRow("truncated at the end: nothing yet") << b({'a', IAC, SB, 44}) << QByteArray("a") << 0;
}

// The same stream whole, byte by byte and cut at every place in two: the same device bytes.
void TestTelnet::deviceBytes() {
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, device);
    QFETCH(int, malformed);
    QByteArray reply;
    TelnetClient whole = greeted();
    QCOMPARE(whole.receive(stream, reply), device);
    QCOMPARE(int(whole.malformed()), malformed);
    TelnetClient single = greeted();
    QByteArray bytewise;
    for (const char c : stream) bytewise += single.receive(QByteArray(1, c), reply);
    QCOMPARE(bytewise, device);
    // The cut runs from 0 up to and including the size, so an empty piece comes first once and
    // last once.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        TelnetClient two = greeted();
        QByteArray got = two.receive(stream.left(cut), reply);
        got += two.receive(stream.mid(cut), reply);
        QVERIFY2(got == device, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

void TestTelnet::answers_data() {
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("reply");
    // The greeting asked for binary both ways, so this DO and WILL are the server's consent.
    // Answering consent could keep the two sides confirming each other without end.
    QTest::newRow("agrees to binary already asked for: no answer")
        << b({IAC, DO, 0, IAC, WILL, 0}) << QByteArray();
    QTest::newRow("suppress go-ahead offered: taken once")
        << b({IAC, WILL, 3, IAC, WILL, 3}) << b({IAC, DO, 3});
    QTest::newRow("echo refused") << b({IAC, WILL, 1}) << b({IAC, DONT, 1});
    QTest::newRow("terminal type refused") << b({IAC, DO, 24}) << b({IAC, WONT, 24});
    QTest::newRow("binary taken back both ways")
        << b({IAC, DONT, 0, IAC, WONT, 0}) << b({IAC, WONT, 0, IAC, DONT, 0});
    QTest::newRow("refusal of what is off: no answer") << b({IAC, WONT, 1, IAC, DONT, 24}) << QByteArray();
}

void TestTelnet::answers() {
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, reply);
    TelnetClient client = greeted();
    QByteArray got;
    QCOMPARE(client.receive(server, got), QByteArray());
    QCOMPARE(got.toHex(' '), reply.toHex(' '));
}

void TestTelnet::lineSettingsOnce() {
    TelnetClient client;
    QCOMPARE(client.greeting().toHex(' '),
             b({IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 44, IAC, DO, 3}).toHex(' '));
    QByteArray reply;
    client.receive(b({IAC, DO, 44}), reply);
    QVERIFY(client.comPortAccepted());
    // The value goes in as it is, with no IAC doubled, so this helper fits only values without
    // 0xFF; the last check of the test writes the doubled byte out by hand.
    const auto sub = [](std::initializer_list<char> value) {
        return b({IAC, SB, 44}) + QByteArray(value.begin(), static_cast<qsizetype>(value.size())) +
               b({IAC, SE});
    };
    // A default client asks for 4800 baud: 4800 is 0x12C0, sent as the four bytes 00 00 12 C0. All
    // the settings come in this order, in the one reply to the server's DO 44.
    const QByteArray expected = sub({1, 0, 0, 0x12, char(0xC0)})           // 4800 baud, network order
                                + sub({2, 8}) + sub({3, 1}) + sub({4, 1})  // 8 bits, no parity, 1 stop bit
                                + sub({5, 1}) + sub({5, 14})               // no flow control out and in
                                + sub({5, 9}) + sub({5, 12})               // DTR off, RTS off
                                + sub({10, 0}) + sub({11, 0});             // no line or modem notifications
    QCOMPARE(reply.toHex(' '), expected.toHex(' '));
    reply.clear();
    client.receive(b({IAC, DO, 44, IAC, WILL, 44}), reply);
    QCOMPARE(reply, QByteArray());  // asked again: set once

    // A baud with 0xFF among its bytes has it doubled.
    TelnetClient fast(0x00FF00);
    fast.greeting();
    reply.clear();
    fast.receive(b({IAC, DO, 44}), reply);
    // 0x00FF00 is the four bytes 00 00 FF 00, and its FF becomes FF FF on the wire. startsWith,
    // because the other settings follow in the same reply.
    QVERIFY(reply.startsWith(b({IAC, SB, 44, 1, 0, 0, IAC, IAC, 0, IAC, SE})));
}

void TestTelnet::outsideBinaryMode() {
    TelnetClient client = greeted();
    QByteArray reply;
    // WONT 0 ends binary mode for what the server sends, DONT 0 for what the client sends; the two
    // comparisons below check one direction each.
    client.receive(b({IAC, WONT, 0, IAC, DONT, 0}), reply);
    QCOMPARE(client.receive(QByteArray("a\r\0b\r\nc", 7), reply), QByteArray("a\rb\r\nc"));
    QCOMPARE(client.send(QByteArray("x\ry\r\n")), QByteArray("x\r\0y\r\n", 6));
}

void TestTelnet::sendDoublesIac() {
    const TelnetClient client = greeted();
    QCOMPARE(client.send(b({'E', IAC, '\r', '\n'})), b({'E', IAC, IAC, '\r', '\n'}));
    QCOMPARE(client.send("T03FF\n"), QByteArray("T03FF\n"));
}

// A day of status lines with the server's notifications between them, read in pieces of every
// size up to 97 bytes, against the lines themselves.
void TestTelnet::longStreamCutAnywhere() {
    QByteArray stream, device;
    for (int i = 0; i < 200000; ++i) {
        QByteArray line = QByteArray("L U  1698 . . 6801 ") +
                          QByteArray::number(i % 0xFFFF, 16).rightJustified(4, '0').toUpper() +
                          " 0001 0015 00\r\n";
        // Put in before device takes the line and doubled only after that, so device holds one
        // 0xFF where the stream holds two.
        if (i % 7 == 0) line[3] = IAC;  // a byte the server must double
        device += line;
        line.replace(QByteArray(1, IAC), b({IAC, IAC}));
        stream += line;
        // The mask keeps the state byte below 0x80, so it is never an IAC that would need
        // doubling.
        if (i % 5 == 0) stream += b({IAC, SB, 44, char(107), char(i & 0x7F), IAC, SE});
        if (i % 11 == 0) stream += b({IAC, char(241)});
    }
    TelnetClient client = greeted();
    QByteArray got, reply;
    // The sizes run from 1 to 97 and then start again, 4753 bytes a round, so the cuts keep
    // shifting against the lines. at moves on by the old size before piece takes the next one.
    for (qsizetype at = 0, piece = 1; at < stream.size(); at += piece, piece = piece % 97 + 1)
        got += client.receive(stream.mid(at, piece), reply);
    QCOMPARE(got.size(), device.size());
    QVERIFY(got == device);
    QCOMPARE(reply, QByteArray());
    QCOMPARE(client.malformed(), quint64(0));
}

QTEST_GUILESS_MAIN(TestTelnet)
#include "test_telnet.moc"
