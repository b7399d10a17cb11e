// Text formatting for the decoder: a bounded printf subset that needs no
// locale or allocation, and the exact "%.48g" text of a DSP fraction.
// Instruction text is produced millions of times per listing, so these avoid
// the general printf machinery.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace sextant {

// snprintf-like: writes at most room - 1 characters and a terminator (when
// room > 0) and returns the length of the whole text.  Conversions: %s, %c,
// %d, %u, %x with optional '0' flag, width and l/ll length, and %%.  Any
// other conversion returns -1.
int vel_vformat(char *dst, size_t room, const char *fmt, va_list ap);
int vel_format(char *dst, size_t room, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Room that vel_format_fraction may need, terminator included.
inline constexpr size_t vel_fraction_text_max = 64;

// Writes the text printf("%.48g") gives for -num / 2^p (negative) or
// num / 2^p, for p <= 32 and num <= 2^p; such values need at most 33
// significant digits, so the text is exact.  Returns its length.
size_t vel_format_fraction(char *dst, uint64_t num, unsigned p, bool negative);

} // namespace sextant
