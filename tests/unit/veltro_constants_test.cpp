// The DSP backend's decoders of 64-bit and fractional assembler constants.
#include "dsp/veltro_constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace sextant {

namespace {

TEST(VeltroConstants, Int64JoinsHalvesAsSigned) {
    struct Case {
        uint32_t lo, hi;
        int64_t value;
    };
    const Case cases[] = {
        {1, 2, (int64_t{2} << 32) + 1},
        {0x89ABCDEF, 0x01234567, 0x0123456789ABCDEF},
        {0xFFFFFFFF, 0xFFFFFFFF, -1},
        {0, 0x80000000, std::numeric_limits<int64_t>::min()},
        {0xFFFFFFFF, 0x7FFFFFFF, std::numeric_limits<int64_t>::max()},
        {0x80000000, 0, 0x80000000}, // the low half is never sign-extended
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.hi << ":" << c.lo);
        EXPECT_EQ(veltro_decode_int64(c.lo, c.hi), c.value);
    }
}

TEST(VeltroConstants, FloatFromSignExponentAndMantissa) {
    constexpr uint32_t bit52_hi = 0x00100000; // 2^52 as the high half of the mantissa
    struct Case {
        uint32_t negexp, lo, hi;
        double value;
    };
    const Case cases[] = {
        {0x80000001, 0, bit52_hi, -1.0}, // -(2^52 x 2^-53) x 2^1
        {0x00000000, 0, bit52_hi, 0.5},
        {0x0000FFFF, 0, bit52_hi, 0.25},          // exponent -1
        {0x7FFF0002, 0, bit52_hi, 2.0},           // bits 16-30 are not part of the exponent
        {0x00000000, 0, 0x00180000, 0.75},        // 1.5 x 2^52
        {0x00000003, 1, 0, std::ldexp(1.0, -50)}, // a mantissa of 1
        {0x00008000, 0, bit52_hi, std::ldexp(0.5, -32768)},
        {0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 2048.0}, // 2^64 - 1 rounds to 2^64
        {0x00000000, 1, 0x00200000, 1.0},             // 2^53 + 1 rounds to 2^53
        {0x00000000, 0, 0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.negexp << " " << c.hi << ":" << c.lo);
        EXPECT_EQ(veltro_decode_float(c.negexp, c.lo, c.hi), c.value);
    }
    // The sign survives a zero mantissa and an exponent too large for a double.
    EXPECT_TRUE(std::signbit(veltro_decode_float(0x80000000, 0, 0)));
    EXPECT_EQ(veltro_decode_float(0x00007FFF, 0, bit52_hi),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ(veltro_decode_float(0x80007FFF, 0, bit52_hi),
              -std::numeric_limits<double>::infinity());
}

} // namespace

} // namespace sextant
