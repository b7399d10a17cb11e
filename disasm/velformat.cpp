// Compiled text formats, number texts and exact fraction text for the decoder.
#include "disasm/velformat.h"

#include <cstddef>

namespace sextant {

namespace {

// Copies s to p, stopping at last (the terminator slot).  Returns the
// position after the copy, or null when s did not fit: then what fits is
// copied and terminated.  Instruction texts are short, so a plain loop over
// register-held pointers beats calls into the C library.
inline char *copy(char *p, char *last, const char *s) {
    // While a block of room remains, only the terminator needs checking.
    constexpr ptrdiff_t block = 16;
    while (last - p >= block) {
        for (ptrdiff_t i = 0; i < block; ++i) {
            const char c = s[i];
            if (c == '\0')
                return p + i;
            p[i] = c;
        }
        p += block;
        s += block;
    }
    for (; *s; ++s) {
        if (p == last) {
            *p = '\0';
            return nullptr;
        }
        *p++ = *s;
    }
    return p;
}

// Digits of v (with sign and padding) written backwards ending at end;
// returns the first character.
// The base is a template argument so that the divisions become multiplications.
template <unsigned base>
char *format_unsigned(char *end, unsigned long long v, unsigned width, bool zero_pad,
                      bool negative) {
    char *q = end;
    do {
        const unsigned d = static_cast<unsigned>(v % base);
        *--q = "0123456789abcdef"[d];
        v /= base;
    } while (v != 0);
    // Widths are at most 32 (the format checks it when compiled).
    const unsigned digits = static_cast<unsigned>(end - q) + (negative ? 1 : 0);
    if (zero_pad) {
        for (unsigned i = digits; i < width; ++i)
            *--q = '0';
        if (negative)
            *--q = '-';
    } else {
        if (negative)
            *--q = '-';
        for (unsigned i = digits; i < width; ++i)
            *--q = ' ';
    }
    return q;
}

unsigned long long magnitude(long long v) {
    // Computed unsigned so that the most negative value is safe.
    return v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
}

} // namespace

namespace format_detail {

char *copy_partial(char *p, char *last, const char *s, size_t n) {
    for (; n > 0 && p != last; --n)
        *p++ = *s++;
    *p = '\0';
    return nullptr;
}

char *copy_text(char *p, char *last, const char *s) {
    return copy(p, last, s ? s : "(null)");
}

char *copy_number(char *p, char *last, const FormatPiece &piece, FormatArg a) {
    // Room for 64-bit digits, a sign and the widest padding.
    char number[64];
    char *const number_end = number + sizeof number - 1;
    *number_end = '\0';
    const char *text;
    switch (piece.conversion) {
    case 'd':
        text =
            format_unsigned<10>(number_end, magnitude(a.d), piece.width, piece.zero_pad, a.d < 0);
        break;
    case 'u':
        text = format_unsigned<10>(number_end, a.u, piece.width, piece.zero_pad, false);
        break;
    default: // 'x'
        text = format_unsigned<16>(number_end, a.u, piece.width, piece.zero_pad, false);
        break;
    }
    return copy(p, last, text);
}

char *write_format_from(char *p, char *last, const TextFormatBase &f, const FormatArg *args,
                        unsigned first) {
    for (unsigned k = first; k <= f.n_conversions; ++k) {
        const FormatPiece &piece = f.pieces[k];
        const char *literal = f.text + piece.literal_at;
        if (static_cast<size_t>(last - p) < piece.literal_len)
            return copy_partial(p, last, literal, piece.literal_len);
        copy_run(p, literal, piece.literal_len);
        p += piece.literal_len;
        if (k == f.n_conversions)
            break;
        if (piece.conversion == 'S') {
            const ShortText &t = *args[k].t;
            if (last - p >= static_cast<ptrdiff_t>(sizeof t)) {
                std::memcpy(p, &t, sizeof t); // the length octet lands past the text
                p += t.len;
                continue;
            }
            p = copy_text(p, last, t.text);
        } else if (piece.conversion == 's') {
            p = copy_text(p, last, args[k].s);
        } else {
            p = copy_number(p, last, piece, args[k]);
        }
        if (!p)
            return nullptr;
    }
    *p = '\0';
    return p;
}

} // namespace format_detail

char *write_decimal(char *dst, long long v) {
    char number[24];
    char *const end = number + sizeof number;
    const char *q = format_unsigned<10>(end, magnitude(v), 0, false, v < 0);
    while (q != end)
        *dst++ = *q++;
    return dst;
}

char *write_hex(char *dst, long long v) {
    if (v == 0) {
        *dst++ = '0';
        return dst;
    }
    if (v < 0)
        *dst++ = '-';
    *dst++ = '0';
    *dst++ = 'x';
    char number[24];
    char *const end = number + sizeof number;
    const char *q = format_unsigned<16>(end, magnitude(v), 0, false, false);
    while (q != end)
        *dst++ = *q++;
    return dst;
}

size_t vel_format_fraction(char *dst, uint64_t num, unsigned p, bool negative) {
    char *o = dst;
    const uint64_t one = uint64_t{1} << p;
    if (num == 0) {
        *o++ = '0';
        *o = '\0';
        return 1;
    }
    if (negative)
        *o++ = '-';
    if (num >= one) {
        *o++ = '1';
        *o = '\0';
        return static_cast<size_t>(o - dst);
    }
    // Decimal digits of num / 2^p: each step multiplies the remainder by ten;
    // the expansion ends after at most p digits, the last one non-zero.
    char digits[40];
    unsigned n_digits = 0, leading_zeros = 0;
    uint64_t rem = num;
    const uint64_t mask = one - 1;
    while (rem != 0) {
        rem *= 10;
        const unsigned d = static_cast<unsigned>(rem >> p);
        rem &= mask;
        if (n_digits == 0 && d == 0)
            ++leading_zeros;
        else
            digits[n_digits++] = static_cast<char>('0' + d);
    }
    const unsigned exponent = leading_zeros + 1; // value = 0.d... × 10^-(exponent - 1)
    if (exponent > 4) {
        // %g switches to exponent form below 1e-4.
        *o++ = digits[0];
        if (n_digits > 1) {
            *o++ = '.';
            for (unsigned i = 1; i < n_digits; ++i)
                *o++ = digits[i];
        }
        *o++ = 'e';
        *o++ = '-';
        if (exponent < 10)
            *o++ = '0';
        if (exponent >= 10)
            *o++ = static_cast<char>('0' + exponent / 10);
        *o++ = static_cast<char>('0' + exponent % 10);
    } else {
        *o++ = '0';
        *o++ = '.';
        for (unsigned i = 0; i < leading_zeros; ++i)
            *o++ = '0';
        for (unsigned i = 0; i < n_digits; ++i)
            *o++ = digits[i];
    }
    *o = '\0';
    return static_cast<size_t>(o - dst);
}

} // namespace sextant
