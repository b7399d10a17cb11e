// Text formatting for the decoder: printf-style formats split into literal
// runs and conversions when the program is compiled, and the exact "%.48g"
// text of a DSP fraction.  Instruction text is produced millions of times per
// listing, so no format is parsed while a listing is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace sextant {

// One conversion of a format and the literal text before it.  The last piece
// of a format holds the trailing literal text and no conversion (0).
struct FormatPiece {
    uint8_t literal_at = 0; // offset of the literal run in the format
    uint8_t literal_len = 0;
    char conversion = 0; // 's', 'd', 'u', 'x', 'S' (%s of a ShortText) or 0
    uint8_t width = 0;
    bool zero_pad = false;
    // The literal run again, zero-filled, when it is shorter than the slot:
    // it is then appended with one fixed-size move.
    char literal[16] = {};
};

// A short text (a register name, an operator, a condition) in a fixed slot
// of 16 octets, zero-filled after the text: it is appended with one
// fixed-size move, with no loop and no branch on its length.
struct ShortText {
    char text[15] = {};
    uint8_t len = 0;

    consteval ShortText(const char *s) {
        while (s[len] != '\0') {
            if (len == sizeof text - 1)
                throw "text too long for a short text";
            text[len] = s[len];
            ++len;
        }
    }
};

static_assert(sizeof(ShortText) == 16);

// An argument as the writer reads it: the piece's conversion says which member.
union FormatArg {
    const char *s;
    const ShortText *t;
    long long d;
    unsigned long long u;
};

// A format of the printf subset %s, %d, %u, %x (optional '0' flag and width;
// length modifiers l and ll are read and ignored), split at compile time.  A format
// that is malformed, or whose conversions do not match Args, does not compile.
class TextFormatBase {
  public:
    static constexpr unsigned max_conversions = 7;

    const char *text = nullptr;
    unsigned n_conversions = 0;
    // Every literal run fits its piece's slot.
    bool short_literals = true;
    FormatPiece pieces[max_conversions + 1] = {};

  protected:
    consteval explicit TextFormatBase(const char *f) : text(f) {
        unsigned i = 0, run = 0;
        for (; f[i] != '\0'; ++i) {
            if (i > 250)
                throw "format too long";
            if (f[i] != '%')
                continue;
            if (n_conversions == max_conversions)
                throw "too many conversions";
            FormatPiece &p = pieces[n_conversions];
            p.literal_at = static_cast<uint8_t>(run);
            p.literal_len = static_cast<uint8_t>(i - run);
            if (f[++i] == '0') {
                p.zero_pad = true;
                ++i;
            }
            unsigned width = 0;
            while (f[i] >= '0' && f[i] <= '9')
                width = width * 10 + static_cast<unsigned>(f[i++] - '0');
            if (width > 32)
                throw "width too large";
            p.width = static_cast<uint8_t>(width);
            while (f[i] == 'l')
                ++i;
            if (f[i] != 's' && f[i] != 'd' && f[i] != 'u' && f[i] != 'x')
                throw "unsupported conversion";
            p.conversion = f[i];
            ++n_conversions;
            run = i + 1;
        }
        pieces[n_conversions].literal_at = static_cast<uint8_t>(run);
        pieces[n_conversions].literal_len = static_cast<uint8_t>(i - run);
        for (unsigned k = 0; k <= n_conversions; ++k) {
            FormatPiece &p = pieces[k];
            if (p.literal_len >= sizeof p.literal)
                short_literals = false;
            else
                for (unsigned j = 0; j < p.literal_len; ++j)
                    p.literal[j] = f[p.literal_at + j];
        }
    }
};

template <typename... Args> class TextFormat : public TextFormatBase {
  public:
    // Implicit from a string literal, like std::format_string.
    consteval TextFormat(const char *f) : TextFormatBase(f) {
        if (n_conversions != sizeof...(Args))
            throw "the number of arguments does not match the format";
        // 1: a string, 2: an integer, 3: a short text, 0: none of them (the
        // first entry only pads the array).
        const int kind[] = {0, (std::is_same_v<std::decay_t<Args>, const char *> ||
                                        std::is_same_v<std::decay_t<Args>, char *>
                                    ? 1
                                : std::is_same_v<std::decay_t<Args>, const ShortText *> ? 3
                                : std::is_integral_v<Args>                              ? 2
                                                                                        : 0)...};
        for (unsigned k = 0; k < n_conversions; ++k) {
            const bool is_text = pieces[k].conversion == 's';
            if (is_text && kind[k + 1] == 3)
                pieces[k].conversion = 'S';
            else if (kind[k + 1] != (is_text ? 1 : 2))
                throw "an argument does not match its conversion";
        }
    }
};

// Argument types deduced from the call, not from the format.
template <typename... Args> using TextFormatFor = TextFormat<std::type_identity_t<Args>...>;

inline FormatArg format_arg(const ShortText *t) {
    FormatArg a;
    a.t = t;
    return a;
}
inline FormatArg format_arg(const char *s) {
    FormatArg a;
    a.s = s;
    return a;
}
template <typename T>
requires std::is_integral_v<T> FormatArg format_arg(T v) {
    FormatArg a;
    if constexpr (std::is_signed_v<T>)
        a.d = v;
    else
        a.u = v;
    return a;
}

namespace format_detail {

// Copies the n characters at s to p.  Literal runs are a few characters
// long: overlapping fixed-size moves instead of a loop per character.
[[gnu::always_inline]] inline void copy_run(char *p, const char *s, size_t n) {
    if (n >= 8) {
        for (; n > 16; n -= 8, p += 8, s += 8)
            std::memcpy(p, s, 8);
        std::memcpy(p, s, 8);
        std::memcpy(p + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(p, s, 4);
        std::memcpy(p + n - 4, s + n - 4, 4);
    } else if (n > 0) {
        p[0] = s[0];
        p[n / 2] = s[n / 2];
        p[n - 1] = s[n - 1];
    }
}

// Each copies its text to p, stopping at last (the terminator slot), and
// returns the position after it; or null when the text did not fit, having
// copied what fits and terminated it.
char *copy_partial(char *p, char *last, const char *s, size_t n);
char *copy_text(char *p, char *last, const char *s);
char *copy_number(char *p, char *last, const FormatPiece &piece, FormatArg a);
// write_format from piece `first` on at p, checking the room of each piece.
char *write_format_from(char *p, char *last, const TextFormatBase &f, const FormatArg *args,
                        unsigned first);

} // namespace format_detail

// Writes the text of f with args at dst, followed by a terminator, where
// end is one past the room.  Returns the position of the terminator, or null
// when the text does not fit (then [dst, end) holds a terminated prefix of
// it, or nothing when dst == end).  Inlined so that a format known when
// compiled becomes straight-line code: fixed-size moves for its literal runs.
[[gnu::always_inline]] inline char *write_format(char *dst, char *end, const TextFormatBase &f,
                                                 const FormatArg *args) {
    using namespace format_detail;
    if (dst >= end)
        return nullptr;
    char *p = dst;
    char *const last = end - 1;
    // While the room holds a literal slot and a short text, a piece is two
    // fixed-size moves (the listing's buffer is far larger than a line).
    if (f.short_literals) {
        for (unsigned k = 0;; ++k) {
            const FormatPiece &piece = f.pieces[k];
            if (last - p < 2 * 16)
                return write_format_from(p, last, f, args, k);
            std::memcpy(p, piece.literal, sizeof piece.literal);
            p += piece.literal_len;
            if (k == f.n_conversions)
                break;
            if (piece.conversion == 'S') {
                const ShortText &t = *args[k].t;
                std::memcpy(p, &t, sizeof t);
                p += t.len;
                continue;
            }
            p = piece.conversion == 's' ? copy_text(p, last, args[k].s)
                                        : copy_number(p, last, piece, args[k]);
            if (!p)
                return nullptr;
        }
        *p = '\0';
        return p;
    }
    return write_format_from(p, last, f, args, 0);
}

// snprintf-like over a compiled format: writes at most room - 1 characters
// and a terminator (when room > 0); returns the length written, or -1 when
// the text did not fit.
template <typename... Args>
int vel_format(char *dst, size_t room, const TextFormatFor<Args...> &f, Args... args) {
    const FormatArg a[] = {format_arg(args)..., {}};
    char *const p = write_format(dst, dst + room, f, a);
    return p ? static_cast<int>(p - dst) : -1;
}

// Writes the text of v in decimal at dst (room for 21 characters) and returns
// the position after it; no terminator.
char *write_decimal(char *dst, long long v);
// Likewise "0x..." in lower-case hex, "-0x..." when negative, "0" for zero.
char *write_hex(char *dst, long long v);

// Room that vel_format_fraction may need, terminator included.
inline constexpr size_t vel_fraction_text_max = 64;

// Writes the text printf("%.48g") gives for -num / 2^p (negative) or
// num / 2^p, for p <= 32 and num <= 2^p; such values need at most 33
// significant digits, so the text is exact.  Returns its length.
size_t vel_format_fraction(char *dst, uint64_t num, unsigned p, bool negative);

} // namespace sextant
