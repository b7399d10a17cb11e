// Bounded printf subset and exact fraction text for the decoder.
#include "disasm/velformat.h"

#include <cstddef>

namespace sextant {

namespace {

// Copies s to p, stopping at last (the terminator slot); what does not fit is
// counted in dropped.  Instruction texts are short, so a plain loop over
// register-held pointers beats calls into the C library.
inline char *copy(char *p, char *last, const char *s, size_t &dropped) {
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
            while (*s++)
                ++dropped;
            return p;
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
    // Widths are a few digits in our formats; cap them to the scratch size.
    const unsigned digits = static_cast<unsigned>(end - q) + (negative ? 1 : 0);
    const unsigned pad_to = width < 40 ? width : 40;
    if (zero_pad) {
        for (unsigned i = digits; i < pad_to; ++i)
            *--q = '0';
        if (negative)
            *--q = '-';
    } else {
        if (negative)
            *--q = '-';
        for (unsigned i = digits; i < pad_to; ++i)
            *--q = ' ';
    }
    return q;
}

} // namespace

int vel_vformat(char *dst, size_t room, const char *fmt, va_list ap) {
    // With no room nothing is written (p == last) and only the length counts.
    char none = '\0';
    char *p = room > 0 ? dst : &none;
    char *const last = room > 0 ? dst + room - 1 : &none;
    char *const start = p;
    size_t dropped = 0;
    char number[48];
    char *const number_end = number + sizeof number - 1;
    *number_end = '\0';
    int result = 0;
    for (const char *f = fmt;; ++f) {
        char c = *f;
        if (c == '\0')
            break;
        if (c != '%') {
            if (p != last)
                *p++ = c;
            else
                ++dropped;
            continue;
        }
        c = *++f;
        if (c == 's') { // by far the most common conversion: no flags to parse
            const char *text = va_arg(ap, const char *);
            p = copy(p, last, text ? text : "(null)", dropped);
            continue;
        }
        bool zero_pad = false;
        if (c == '0') {
            zero_pad = true;
            c = *++f;
        }
        unsigned width = 0;
        while (c >= '0' && c <= '9') {
            width = width * 10 + static_cast<unsigned>(c - '0');
            c = *++f;
        }
        int longs = 0;
        while (c == 'l') {
            ++longs;
            c = *++f;
        }
        const char *text;
        switch (c) {
        case '%':
            text = "%";
            break;
        case 'c':
            number[0] = static_cast<char>(va_arg(ap, int));
            number[1] = '\0';
            text = number;
            break;
        case 's':
            text = va_arg(ap, const char *);
            if (!text)
                text = "(null)";
            break;
        case 'd':
        case 'i': {
            long long v = longs >= 2   ? va_arg(ap, long long)
                          : longs == 1 ? va_arg(ap, long)
                                       : va_arg(ap, int);
            // Magnitude computed unsigned so that the most negative value is safe.
            const unsigned long long mag = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                                 : static_cast<unsigned long long>(v);
            text = format_unsigned<10>(number_end, mag, width, zero_pad, v < 0);
            break;
        }
        case 'u':
        case 'x': {
            unsigned long long v = longs >= 2   ? va_arg(ap, unsigned long long)
                                   : longs == 1 ? va_arg(ap, unsigned long)
                                                : va_arg(ap, unsigned);
            text = c == 'x' ? format_unsigned<16>(number_end, v, width, zero_pad, false)
                            : format_unsigned<10>(number_end, v, width, zero_pad, false);
            break;
        }
        default: // includes the end of the string after a lone '%'
            result = -1;
            text = nullptr;
            break;
        }
        if (!text)
            break;
        p = copy(p, last, text, dropped);
    }
    if (room > 0)
        *p = '\0';
    return result < 0 ? result : static_cast<int>(static_cast<size_t>(p - start) + dropped);
}

int vel_format(char *dst, size_t room, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vel_vformat(dst, room, fmt, ap);
    va_end(ap);
    return n;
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
