// Upper-case hexadecimal text without a formatted-output call: the listings
// print an address or a word per line, millions of times.
#pragma once

#include <cstddef>
#include <cstdint>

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
