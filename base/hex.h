// Upper-case hexadecimal text without a formatted-output call: the listings
// print an address or a word per line, millions of times.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sextant::hex {

inline constexpr char digits[] = "0123456789ABCDEF";

// Two digits of one octet at `out`; returns the position after them.
inline char *put_octet(char *out, uint8_t octet) {
    out[0] = digits[octet >> 4];
    out[1] = digits[octet & 0xF];
    return out + 2;
}

// The `n` octets of one word stored at `p`, most significant first (storage
// order reversed when the first stored octet is the least significant).
inline char *put_word(char *out, const unsigned char *p, size_t n, bool big_endian) {
    for (size_t i = 0; i < n; ++i)
        out = put_octet(out, p[big_endian ? i : n - 1 - i]);
    return out;
}

// The eight digits of v, most significant first, stored at out with one
// 8-octet move: the nibbles are spread one per octet and turned into digits
// all at once.  Writes exactly 8 characters.
inline void put_hex32(char *out, uint32_t v) {
    uint64_t x = v;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full; // octet k holds nibble k
    const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    x += 0x3030303030303030ull + letters * 7; // '0'..'9', 'A'..'F'
    // Nibble 7 goes first in memory.
    if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        std::memcpy(out, &x, 8);
    } else {
        for (int i = 0; i < 8; ++i)
            out[i] = static_cast<char>(x >> (8 * i));
    }
}

// "0x" and the low `count` digits of `value` (what "0x%0*X" prints for a
// value that fits); not terminated.
inline char *put_address(char *out, uint32_t value, unsigned count) {
    *out++ = '0';
    *out++ = 'x';
    for (unsigned i = count; i-- > 0; value >>= 4)
        out[i] = digits[value & 0xF];
    return out + count;
}

} // namespace sextant::hex
