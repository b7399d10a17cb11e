// The decoder's text formatting: the printf subset against the C library,
// and fraction texts against printf("%.48g").
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "disasm/velformat.h"

namespace sextant {

namespace {

std::string libc_fraction(uint64_t num, unsigned p, bool negative) {
    const double v = static_cast<double>(num) / static_cast<double>(uint64_t{1} << p);
    char b[128];
    // The decoder computes value - 1 for negative fractions, which is never -0.
    std::snprintf(b, sizeof b, "%.48g", negative && num != 0 ? -v : v);
    return b;
}

std::string our_fraction(uint64_t num, unsigned p, bool negative) {
    char b[vel_fraction_text_max];
    const size_t n = vel_format_fraction(b, num, p, negative);
    EXPECT_EQ(n, std::string(b).size());
    return b;
}

TEST(VelFormat, FractionsMatchPrintf) {
    // Every fraction width the decoder uses: signed and unsigned, 24- and 32-bit words.
    for (unsigned p : {23u, 24u, 31u, 32u}) {
        const uint64_t one = uint64_t{1} << p;
        // Edges: zero, the smallest steps (exponent form), one, and around 1e-4
        // where the form changes.
        for (uint64_t num :
             {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, one / 2, one - 1, one,
              one / 10000, one / 10000 + 1, one / 8192, one / 16384, one / 16384 - 1})
            for (bool neg : {false, true})
                EXPECT_EQ(our_fraction(num, p, neg), libc_fraction(num, p, neg))
                    << num << " p " << p << neg;
        uint64_t s = 0x243F6A8885A308D3ull;
        for (int i = 0; i < 20000; ++i) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            // Spread over magnitudes: shift a random numerator down by 0 to p bits.
            const uint64_t num = (s & (one - 1)) >> ((s >> 40) % (p + 1));
            const bool neg = (s >> 63) != 0;
            ASSERT_EQ(our_fraction(num, p, neg), libc_fraction(num, p, neg))
                << num << " p " << p << neg;
        }
    }
}

TEST(VelFormat, ConversionsMatchPrintf) {
    char ours[64], theirs[64];
    const long long values[] = {0,
                                1,
                                -1,
                                9,
                                10,
                                -10,
                                255,
                                0x7FFFFFFF,
                                -2147483648LL,
                                0x123456789ABCLL,
                                static_cast<long long>(0x8000000000000000ull)};
    for (long long v : values) {
        vel_format(ours, sizeof ours, "%lld|%llx|%d|%x|%02x|%08x|%u", v,
                   static_cast<unsigned long long>(v), int(v), unsigned(v), unsigned(v) & 0xFF,
                   unsigned(v), unsigned(v));
        std::snprintf(theirs, sizeof theirs, "%lld|%llx|%d|%x|%02x|%08x|%u", v,
                      static_cast<unsigned long long>(v), int(v), unsigned(v), unsigned(v) & 0xFF,
                      unsigned(v), unsigned(v));
        EXPECT_STREQ(ours, theirs);
    }
    vel_format(ours, sizeof ours, "%s = %c%%%ld", "rMAC", 'x', -5L);
    EXPECT_STREQ(ours, "rMAC = x%-5");
}

TEST(VelFormat, TruncatesLikeSnprintf) {
    char buf[8] = "#######";
    EXPECT_EQ(vel_format(buf, 5, "%s", "abcdefgh"), 8);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(buf[5], '#');
    EXPECT_EQ(vel_format(buf, 0, "%d", 12345), 5);
    EXPECT_EQ(buf[0], 'a'); // room 0: nothing written
    EXPECT_EQ(vel_format(buf, 1, "%d", 12345), 5);
    EXPECT_STREQ(buf, "");
}

// Without the format attribute, so that bad formats reach the formatter.
int unchecked_format(char *dst, size_t room, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vel_vformat(dst, room, fmt, ap);
    va_end(ap);
    return n;
}

TEST(VelFormat, UnknownConversionIsAnError) {
    char buf[16];
    EXPECT_EQ(unchecked_format(buf, sizeof buf, "%q", 1), -1);
    EXPECT_EQ(unchecked_format(buf, sizeof buf, "abc%"), -1);
    EXPECT_EQ(unchecked_format(buf, sizeof buf, "%.48g", 0.5), -1);
}

} // namespace

} // namespace sextant
