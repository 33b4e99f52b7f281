#pragma once
// Hexadecimal digits, read and written the one way everything here does it: the device's lines, the
// program's own files, the emulator's commands and scripts.
#include <array>
#include <cstdint>

namespace orvanel::hex {

// Upper case, as the device writes its digits.
inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

namespace detail {
constexpr std::array<std::int8_t, 256> digitTable(bool lowerToo) {
    std::array<std::int8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = -1;
    for (int d = 0; d < 16; ++d) {
        t[static_cast<unsigned char>(kUpperDigits[d])] = static_cast<std::int8_t>(d);
        if (lowerToo && d >= 10) t[static_cast<std::size_t>('a' + d - 10)] = static_cast<std::int8_t>(d);
    }
    return t;
}
}  // namespace detail

// 0..15 for a digit of either case, -1 for any other byte.
inline constexpr std::array<std::int8_t, 256> kDigit = detail::digitTable(true);
// 0..15 for an upper-case digit, -1 for any other byte (a lower-case one too).
inline constexpr std::array<std::int8_t, 256> kUpperDigit = detail::digitTable(false);

constexpr int digit(char c) {
    return kDigit[static_cast<unsigned char>(c)];
}
constexpr int upperDigit(char c) {
    return kUpperDigit[static_cast<unsigned char>(c)];
}

// The value of `count` digits from `p` (at most 7), or -1 where one is no digit. kUpper: upper
// case only.
template <bool kUpper = false>
constexpr int read(const char* p, int count) {
    const auto& table = kUpper ? kUpperDigit : kDigit;
    int value = 0, bad = 0;
    for (int i = 0; i < count; ++i) {
        const int d = table[static_cast<unsigned char>(p[i])];
        bad |= d;
        value = value << 4 | (d & 0xF);
    }
    return bad < 0 ? -1 : value;
}

// Four digits at once, the width of most of the device's fields.
inline int read4(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const int a = kDigit[u[0]], b = kDigit[u[1]], c = kDigit[u[2]], d = kDigit[u[3]];
    return (a | b | c | d) < 0 ? -1 : (a << 12) | (b << 8) | (c << 4) | d;
}

// `value` as `count` upper-case digits at `p`, its lowest ones where it has more.
constexpr void write(char* p, int count, unsigned value) {
    for (int i = count - 1; i >= 0; --i, value >>= 4) p[i] = kUpperDigits[value & 0xF];
}

}  // namespace orvanel::hex
