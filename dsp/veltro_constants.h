// Decoders of the assembler constants that do not fit one 32-bit symbol value.
//
// The tool chain stores a 64-bit integer or a fractional constant as a symbol
// holding a marker value plus companion symbols holding the real bits: two
// 32-bit halves of a 64-bit integer, or a sign-and-exponent word and two
// halves of a 64-bit mantissa.
#pragma once

#include <cstdint>

namespace sextant {

// The signed 64-bit integer whose high half is `hi` and low half `lo`.
int64_t veltro_decode_int64(uint32_t lo, uint32_t hi);

// sign x mantissa x 2^-53 x 2^exp: the sign is bit 31 of `negexp`, the exponent
// its low 16 bits as a signed number (bits 16-30 are unused), the mantissa the
// unsigned 64-bit number hi:lo.  A mantissa with its top bit at bit 52 gives a
// magnitude in [0.5, 1) before the exponent is applied.
double veltro_decode_float(uint32_t negexp, uint32_t lo, uint32_t hi);

} // namespace sextant
