#pragma once
// What a client of the recorder's share sends it. The share sends the device's bytes as they
// stand; a client sends lines: first, where it has one, the share's token, then whole commands of
// the device's command set (device/commands.h), each ended by its LF.
#include <QByteArray>

namespace orvanel::share {

// "*token SECRET" and CR LF: no command of the device starts with '*'.
inline const QByteArray kTokenPrefix = "*token ";
inline QByteArray tokenLine(const QByteArray& token) {
    return kTokenPrefix + token + "\r\n";
}

// The longest line a client may send: a token of at most 4 KiB and its prefix.
constexpr int kMaxClientLine = 4096 + 16;

}  // namespace orvanel::share
