#pragma once
// What the Windows tests ask of the Linux side under Wine, on a loopback connection each: a
// pseudo-terminal that plays a device (its slave side is what a COM port leads to), the links in
// the folder the prefix's COM ports are mapped to, and the device emulator as a process.
//
// A connection starts with one line, the request, and its answer line ("OK ..." or "ERR why");
// then, for a pseudo-terminal or the emulator, frames follow both ways: a byte that says what the
// frame is, the length of what follows (four bytes, most significant first), and that many bytes.
#include <QByteArray>
#include <QtEndian>

namespace orvanel::test::line_host {

// The requests.
constexpr char kPty[] = "PTY";        // answered "OK <slave path>"
constexpr char kLink[] = "LINK";      // LINK <n> <target>: COM<n> leads to target
constexpr char kUnlink[] = "UNLINK";  // UNLINK <n>
constexpr char kSim[] = "SIM";        // SIM<TAB>arg<TAB>arg...: the emulator with those arguments

// Frames of a pseudo-terminal.
constexpr char kWrite = 'W';      // to the host: bytes the device sends, all of them, in order
constexpr char kWriteSome = 'S';  // to the host: what the line takes now; answered kTaken
constexpr char kTaken = 'T';      // from the host: how many bytes of kWriteSome were taken
constexpr char kHangUp = 'H';     // to the host: the device unplugged; answered kHungUp
constexpr char kHungUp = 'h';
constexpr char kAskLine = 'Q';  // to the host: the line settings; answered kLine
constexpr char kLine = 'q';     // from the host: baud, data bits, parity, two stop bits, RTS/CTS,
                                // XON/XOFF, receiver on (four bytes each)
constexpr char kRead = 'R';     // from the host: bytes the program wrote to the device
constexpr char kListen = 'G';   // to the host: read what the program writes (sent as kRead) ...
constexpr char kPause = 'P';    // ... until this: what it writes meanwhile waits in the terminal
// Frames of the emulator.
constexpr char kStdout = 'O';  // from the host
constexpr char kStderr = 'E';  // from the host
constexpr char kExit = 'X';    // from the host: the exit code (four bytes) and 1 after a crash
constexpr char kSignal = 'K';  // to the host: a signal (one byte, kTerm ... kUsr1)
constexpr char kTerm = 1, kInt = 2, kHup = 3, kUsr1 = 4;

inline QByteArray frame(char kind, const QByteArray& payload = {}) {
    QByteArray f(5, '\0');
    f[0] = kind;
    qToBigEndian(static_cast<quint32>(payload.size()), f.data() + 1);
    return f + payload;
}

inline QByteArray number(quint32 n) {
    QByteArray b(4, '\0');
    qToBigEndian(n, b.data());
    return b;
}

inline quint32 number(const QByteArray& b, qsizetype at = 0) {
    return qFromBigEndian<quint32>(b.constData() + at);
}

// Takes one whole frame off the front of buffer; false while it is not all there.
inline bool takeFrame(QByteArray& buffer, char& kind, QByteArray& payload) {
    if (buffer.size() < 5) return false;
    const quint32 length = number(buffer, 1);
    if (static_cast<quint64>(buffer.size()) < 5 + static_cast<quint64>(length)) return false;
    kind = buffer[0];
    payload = buffer.mid(5, length);
    buffer.remove(0, 5 + length);
    return true;
}

}  // namespace orvanel::test::line_host
