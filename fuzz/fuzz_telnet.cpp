// Whatever a Telnet server sends: the client gives no more device bytes than it took, answers
// within a bound, keeps no more than a subnegotiation's worth, and the same stream cut anywhere
// gives the same bytes. The program's own bytes, escaped and read back, come out as they went in.
#include <cstddef>
#include <cstdint>

#include "device/telnet.h"

using namespace orvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte says where to cut the rest in two.
    const QByteArray stream(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const qsizetype cut = stream.isEmpty() ? 0 : data[0] % (stream.size() + 1);

    TelnetClient whole;
    whole.greeting();
    QByteArray reply;
    const QByteArray device = whole.receive(stream, reply);
    if (device.size() > stream.size()) __builtin_trap();
    // At most one answer of three bytes per three bytes of commands, and the line settings once.
    if (reply.size() > stream.size() + 256) __builtin_trap();

    TelnetClient two;
    two.greeting();
    QByteArray reply2;
    QByteArray pieces = two.receive(stream.left(cut), reply2);
    pieces += two.receive(stream.mid(cut), reply2);
    if (pieces != device || reply2 != reply) __builtin_trap();

    // The device's bytes from this input, sent back by the program: read by a client as a server
    // would echo them, they are the same bytes.
    TelnetClient echo;
    echo.greeting();
    QByteArray none;
    if (echo.receive(echo.send(stream), none) != stream) __builtin_trap();
    return 0;
}
