// The decoder's text formatting: compiled formats and number texts against
// the C library, and fraction texts against printf("%.48g").  (Malformed
// formats and mismatched arguments do not compile.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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
    char ours[96], theirs[96];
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
        const auto u = static_cast<unsigned long long>(v);
        EXPECT_EQ(vel_format(ours, sizeof ours, "%lld|%llx|%d|%x|%02x|%08x|%u", v, u, int(v),
                             unsigned(v), unsigned(v) & 0xFF, unsigned(v), unsigned(v)),
                  std::snprintf(theirs, sizeof theirs, "%lld|%llx|%d|%x|%02x|%08x|%u", v, u, int(v),
                                unsigned(v), unsigned(v) & 0xFF, unsigned(v), unsigned(v)));
        EXPECT_STREQ(ours, theirs);
        vel_format(ours, sizeof ours, ", %s = M[%s,%5d]", "r0", "I4", int(v % 1000));
        std::snprintf(theirs, sizeof theirs, ", %s = M[%s,%5d]", "r0", "I4", int(v % 1000));
        EXPECT_STREQ(ours, theirs);
        // The operand texts built without a format.
        std::snprintf(theirs, sizeof theirs, "%lld", v);
        *write_decimal(ours, v) = '\0';
        EXPECT_STREQ(ours, theirs);
        std::snprintf(theirs, sizeof theirs,
                      v < 0 ? "-0x%llx"
                      : v   ? "0x%llx"
                            : "0",
                      v < 0 ? 0 - u : u);
        *write_hex(ours, v) = '\0';
        EXPECT_STREQ(ours, theirs);
    }
    // Literal text around and between conversions, and none at all.
    EXPECT_EQ(vel_format(ours, sizeof ours, "a%sb%sc", "", "xy"), 5);
    EXPECT_STREQ(ours, "abxyc");
    EXPECT_EQ(vel_format(ours, sizeof ours, "prefix"), 6);
    EXPECT_STREQ(ours, "prefix");
}

TEST(VelFormat, TextThatDoesNotFitIsRefusedWithinTheRoom) {
    // Every room from none to well past the text, with the overflow in a
    // literal run, in a string, in a number and in a short text (appended
    // with a 16-octet move where that much room is left, else copied).
    static constexpr ShortText reg = "rMACB12", mark = " (int) (sat)";
    const std::string full =
        "rMACB12 = M[abcdefghijklmnopqrstuvwxyz0123456789 + -12345] (int) (sat)";
    for (size_t room = 0; room <= full.size() + 20; ++room) {
        char buf[128];
        std::memset(buf, '#', sizeof buf);
        const int n = vel_format(buf, room, "%s = M[%s + %d]%s", &reg,
                                 "abcdefghijklmnopqrstuvwxyz0123456789", -12345, &mark);
        if (room > full.size()) {
            EXPECT_EQ(n, static_cast<int>(full.size()));
            EXPECT_EQ(std::string(buf), full);
        } else {
            EXPECT_EQ(n, -1) << room;
            if (room > 0) {
                EXPECT_EQ(std::string(buf), full.substr(0, room - 1)) << room;
            }
        }
        for (size_t i = room; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], '#') << "wrote past " << room;
    }
}

} // namespace

} // namespace sextant
