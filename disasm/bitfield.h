// Bit-field helpers shared by the Ampla decoder and the Brevo expansion.
// All arithmetic is on unsigned 32-bit values, so no shift is ever undefined.
#pragma once

#include <cstdint>

namespace sextant::velbits {

// Mask of the low n bits, n from 0 to 32.
constexpr uint32_t low_mask(unsigned n) {
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}

// Bits hi down to lo of x, right-aligned (hi >= lo, hi <= 31).
constexpr uint32_t bits(uint32_t x, unsigned hi, unsigned lo) {
    return (x >> lo) & low_mask(hi - lo + 1);
}

constexpr uint32_t bit(uint32_t x, unsigned n) {
    return (x >> n) & 1u;
}

// x:y, with y occupying ybits bits.
constexpr uint32_t cat(uint32_t x, uint32_t y, unsigned ybits) {
    return ybits >= 32 ? y : (x << ybits) | (y & low_mask(ybits));
}

// x read as an n-bit two's-complement number, extended to 64 bits (1 <= n <= 64).
constexpr int64_t signex(uint64_t x, unsigned n) {
    if (n >= 64)
        return static_cast<int64_t>(x);
    const uint64_t m = uint64_t{1} << (n - 1);
    x &= (m << 1) - 1;
    return static_cast<int64_t>((x ^ m) - m);
}

} // namespace sextant::velbits
