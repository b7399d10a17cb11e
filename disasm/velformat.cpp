// Bounded printf subset and exact fraction text for the decoder.
#include "disasm/velformat.h"

namespace {

// Appends characters while room lasts, counting the whole length.
struct Sink {
    char *p;
    char *last; // position of the terminator slot (room - 1), or null when room is 0
    size_t len = 0;

    void put(char c) {
        if (p && p < last)
            *p++ = c;
        ++len;
    }
    void put(const char *s) {
        while (*s)
            put(*s++);
    }
};

void put_unsigned(Sink &out, unsigned long long v, unsigned base, unsigned width, bool zero_pad, bool negative) {
    char digits[24];
    unsigned n = 0;
    do {
        const unsigned d = static_cast<unsigned>(v % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        v /= base;
    } while (v != 0);
    const unsigned shown = n + (negative ? 1 : 0);
    if (negative && zero_pad)
        out.put('-');
    for (unsigned i = shown; i < width; ++i)
        out.put(zero_pad ? '0' : ' ');
    if (negative && !zero_pad)
        out.put('-');
    while (n > 0)
        out.put(digits[--n]);
}

} // namespace

int vel_vformat(char *dst, size_t room, const char *fmt, va_list ap) {
    Sink out{room > 0 ? dst : nullptr, room > 0 ? dst + room - 1 : nullptr};
    for (const char *f = fmt; *f; ++f) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        ++f;
        bool zero_pad = false;
        if (*f == '0') {
            zero_pad = true;
            ++f;
        }
        unsigned width = 0;
        while (*f >= '0' && *f <= '9')
            width = width * 10 + static_cast<unsigned>(*f++ - '0');
        int longs = 0;
        while (*f == 'l') {
            ++longs;
            ++f;
        }
        switch (*f) {
        case '%': out.put('%'); break;
        case 'c': out.put(static_cast<char>(va_arg(ap, int))); break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            out.put(s ? s : "(null)");
            break;
        }
        case 'd':
        case 'i': {
            long long v = longs >= 2 ? va_arg(ap, long long) : longs == 1 ? va_arg(ap, long) : va_arg(ap, int);
            // Magnitude computed unsigned so that the most negative value is safe.
            const unsigned long long mag = v < 0 ? 0ull - static_cast<unsigned long long>(v)
                                                 : static_cast<unsigned long long>(v);
            put_unsigned(out, mag, 10, width, zero_pad, v < 0);
            break;
        }
        case 'u':
        case 'x': {
            unsigned long long v = longs >= 2   ? va_arg(ap, unsigned long long)
                                   : longs == 1 ? va_arg(ap, unsigned long)
                                                : va_arg(ap, unsigned);
            put_unsigned(out, v, *f == 'x' ? 16 : 10, width, zero_pad, false);
            break;
        }
        default: // includes the end of the string after a lone '%'
            if (out.p)
                *out.p = '\0';
            return -1;
        }
    }
    if (out.p)
        *out.p = '\0';
    return static_cast<int>(out.len);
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
