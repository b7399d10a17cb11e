// Decoders of 64-bit and fractional assembler constants from their companion
// symbol values.
#include "dsp/veltro_constants.h"

#include <cmath>

namespace sextant {

int64_t veltro_decode_int64(uint32_t lo, uint32_t hi) {
    // Two's complement reinterpretation; modular by definition in C++20.
    return static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo);
}

double veltro_decode_float(uint32_t negexp, uint32_t lo, uint32_t hi) {
    const double sign = (negexp & 0x80000000u) ? -1.0 : 1.0;
    const int exp = static_cast<int16_t>(negexp & 0xFFFFu);
    // Mantissas wider than 53 bits round to the nearest double here.
    const double mantissa = static_cast<double>((static_cast<uint64_t>(hi) << 32) | lo);
    return std::ldexp(sign * std::ldexp(mantissa, -53), exp);
}

} // namespace sextant
