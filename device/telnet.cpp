#include "device/telnet.h"

namespace orvanel {

namespace {
// COM port option commands, client to server (RFC 2217); the server answers each with 100 added.
constexpr unsigned char kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5,
                        kSetLineStateMask = 10, kSetModemStateMask = 11;
constexpr unsigned char kParityNone = 1, kStopOne = 1;
constexpr unsigned char kNoFlowOutbound = 1, kNoFlowInbound = 14, kDtrOff = 9, kRtsOff = 12;

QByteArray command(unsigned char verb, unsigned char code) {
    QByteArray bytes;
    bytes += char(TelnetClient::IAC);
    bytes += char(verb);
    bytes += char(code);
    return bytes;
}

// A COM port subnegotiation with its value bytes, 0xFF doubled among them.
QByteArray comPort(unsigned char what, const QByteArray& value) {
    QByteArray bytes;
    bytes += char(TelnetClient::IAC);
    bytes += char(TelnetClient::SB);
    bytes += char(TelnetClient::kComPort);
    bytes += char(what);
    for (char c : value) {
        bytes += c;
        if (static_cast<unsigned char>(c) == TelnetClient::IAC) bytes += c;
    }
    bytes += char(TelnetClient::IAC);
    bytes += char(TelnetClient::SE);
    return bytes;
}

QByteArray oneByte(unsigned char value) {
    return QByteArray(1, char(value));
}
}  // namespace

QByteArray TelnetClient::greeting() {
    // Asked for once; the server's answers are then agreed to or not, never asked again.
    m_weBinary = m_theyBinary = m_weComPort = true;
    return command(WILL, kBinary) + command(DO, kBinary) + command(WILL, kComPort) +
           command(DO, kSuppressGoAhead);
}

QByteArray TelnetClient::lineSettings() const {
    QByteArray baud(4, '\0');
    const auto rate = static_cast<quint32>(m_baud);
    baud[0] = char(rate >> 24);
    baud[1] = char(rate >> 16);
    baud[2] = char(rate >> 8);
    baud[3] = char(rate);
    return comPort(kSetBaudRate, baud) + comPort(kSetDataSize, oneByte(8)) +
           comPort(kSetParity, oneByte(kParityNone)) + comPort(kSetStopSize, oneByte(kStopOne)) +
           comPort(kSetControl, oneByte(kNoFlowOutbound)) + comPort(kSetControl, oneByte(kNoFlowInbound)) +
           comPort(kSetControl, oneByte(kDtrOff)) + comPort(kSetControl, oneByte(kRtsOff)) +
           comPort(kSetLineStateMask, oneByte(0)) + comPort(kSetModemStateMask, oneByte(0));
}

// RFC 1143's rule without its queue: a request that would change nothing is not answered, so two
// ends never loop, and an option this side does not know is refused.
void TelnetClient::option(unsigned char verb, unsigned char code, QByteArray& reply) {
    switch (verb) {
        case DO:  // the server asks this side to do it
            if (code == kBinary) {
                if (!m_weBinary) reply += command(WILL, code);
                m_weBinary = true;
            } else if (code == kComPort) {
                if (!m_weComPort) reply += command(WILL, code);
                m_weComPort = true;
                if (!m_comPortSet) {
                    reply += lineSettings();
                    m_comPortSet = true;
                }
            } else {
                reply += command(WONT, code);
            }
            break;
        case DONT:
            if (code == kBinary && m_weBinary) {
                m_weBinary = false;
                reply += command(WONT, code);
            } else if (code == kComPort && m_weComPort) {
                m_weComPort = false;
                reply += command(WONT, code);
            }
            break;
        case WILL:  // the server offers to do it
            if (code == kBinary) {
                if (!m_theyBinary) reply += command(DO, code);
                m_theyBinary = true;
            } else if (code == kSuppressGoAhead) {
                if (!m_theySga) reply += command(DO, code);
                m_theySga = true;
            } else if (code == kComPort) {
                // Some servers say WILL where the client offered: taken as agreement.
                if (!m_comPortSet && m_weComPort) {
                    reply += lineSettings();
                    m_comPortSet = true;
                }
            } else {
                reply += command(DONT, code);  // an echo or anything else: not wanted on a device line
            }
            break;
        case WONT:
            if (code == kBinary && m_theyBinary) {
                m_theyBinary = false;
                reply += command(DONT, code);
            } else if (code == kSuppressGoAhead && m_theySga) {
                m_theySga = false;
                reply += command(DONT, code);
            }
            break;
        default:
            break;
    }
}

// The server's answers to the line settings and its notifications (line state, modem state, flow
// control suspended or resumed): nothing the program acts on.
void TelnetClient::subnegotiation(QByteArray&) {
    if (m_subTooLong) ++m_malformed;
    m_sub.clear();
    m_subTooLong = false;
}

QByteArray TelnetClient::receive(const QByteArray& bytes, QByteArray& reply) {
    QByteArray data;
    data.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (m_state) {
            case State::DataCr:
                // Outside binary mode a CR is followed by LF or NUL; the NUL is the server's, not the
                // device's.
                m_state = State::Data;
                if (c == 0 && !m_theyBinary) break;
                [[fallthrough]];
            case State::Data:
                if (c == IAC) {
                    m_afterIac = State::Data;
                    m_state = State::Iac;
                    break;
                }
                data += ch;
                if (c == '\r') m_state = State::DataCr;
                break;
            case State::Iac:
                if (c == IAC) {  // a doubled 0xFF is one data byte
                    data += ch;
                    m_state = m_afterIac;
                } else if (c == DO || c == DONT || c == WILL || c == WONT) {
                    m_verb = c;
                    m_state = State::Verb;
                } else if (c == SB) {
                    m_sub.clear();
                    m_subTooLong = false;
                    m_state = State::Sub;
                } else {
                    // NOP, GA, a break, a mark: nothing for the device. An SE here ends nothing.
                    if (c == SE) ++m_malformed;
                    m_state = m_afterIac;
                }
                break;
            case State::Verb:
                option(m_verb, c, reply);
                m_state = State::Data;
                break;
            case State::Sub:
                if (c == IAC) {
                    m_state = State::SubIac;
                } else if (m_sub.size() < kMaxSubnegotiation) {
                    m_sub += ch;
                } else {
                    m_subTooLong = true;
                }
                break;
            case State::SubIac:
                if (c == IAC) {  // a doubled 0xFF inside the subnegotiation
                    if (m_sub.size() < kMaxSubnegotiation)
                        m_sub += ch;
                    else
                        m_subTooLong = true;
                    m_state = State::Sub;
                } else if (c == SE) {
                    subnegotiation(reply);
                    m_state = State::Data;
                } else {
                    // An IAC and a command before the end: the subnegotiation was cut short. It is
                    // dropped, and the command is read as one.
                    ++m_malformed;
                    m_sub.clear();
                    m_subTooLong = false;
                    m_afterIac = State::Data;
                    // This byte is read as the byte after an IAC.
                    if (c == DO || c == DONT || c == WILL || c == WONT) {
                        m_verb = c;
                        m_state = State::Verb;
                    } else if (c == SB) {
                        m_state = State::Sub;
                    } else {
                        m_state = State::Data;
                    }
                }
                break;
        }
    }
    return data;
}

QByteArray TelnetClient::send(const QByteArray& bytes) const {
    QByteArray out;
    out.reserve(bytes.size() + 8);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char ch = bytes[i];
        out += ch;
        if (static_cast<unsigned char>(ch) == IAC) {
            out += ch;
        } else if (ch == '\r' && !m_weBinary) {
            // Outside binary mode a CR that no LF follows goes as CR NUL.
            if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') out += '\0';
        }
    }
    return out;
}

}  // namespace orvanel
