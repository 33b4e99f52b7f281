#pragma once
// The client side of Telnet with the COM port option (RFC 854, RFC 2217), as a terminal server
// speaks it in front of a serial line: the device's bytes come out of the server's stream with its
// commands taken away, the program's bytes go in with every 0xFF doubled. Nothing here touches a
// socket: the network transport hands in what the server sent and writes what comes out.
//
// The client asks for the binary option both ways (so that CR and NUL pass as they are), offers
// the COM port option and, once the server takes it, sets the server's line to the baud given,
// 8 data bits, no parity, one stop bit, no flow control either way, DTR and RTS off, and asks for
// no line or modem state notifications. The server's answers and the notifications it sends
// anyway are taken and dropped: the program reads the device's lines, not the modem's.
#include <QByteArray>
#include <cstdint>

#include "device/device_format.h"

namespace orvanel {

class TelnetClient {
public:
    static constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                                   SE = 240;
    static constexpr unsigned char kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;
    // A subnegotiation longer than this is no COM port answer: dropped, and the stream read on.
    static constexpr int kMaxSubnegotiation = 64;

    explicit TelnetClient(int baud = device_format::kBaud) : m_baud(baud) {}

    // What the client says first, once the connection is made.
    QByteArray greeting();
    // Takes bytes the server sent; returns the device's bytes among them, in order, and adds to
    // reply what the client must answer (negotiation, the line settings).
    QByteArray receive(const QByteArray& bytes, QByteArray& reply);
    // The program's bytes as the server must get them.
    QByteArray send(const QByteArray& bytes) const;

    // Whether the server agreed to the COM port option (and so was told the line settings).
    bool comPortAccepted() const { return m_comPortSet; }
    // Sequences that made no sense since the start (a stray SE, a subnegotiation cut short by
    // another command, one too long): dropped, and the stream read on.
    quint64 malformed() const { return m_malformed; }

private:
    void option(unsigned char verb, unsigned char code, QByteArray& reply);
    void subnegotiation(QByteArray& reply);
    QByteArray lineSettings() const;

    enum class State { Data, Iac, Verb, Sub, SubIac, DataCr };
    State m_state = State::Data;
    State m_afterIac = State::Data;  // Data or DataCr: where a command met in data returns to
    unsigned char m_verb = 0;
    QByteArray m_sub;
    bool m_subTooLong = false;
    int m_baud;
    // What this side does (WILL) and lets the server do (DO), as agreed so far.
    bool m_weBinary = false, m_theyBinary = false, m_weComPort = false, m_theySga = false;
    bool m_comPortSet = false;
    quint64 m_malformed = 0;
};

}  // namespace orvanel
