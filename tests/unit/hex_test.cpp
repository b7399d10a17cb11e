// Hex digits of the listings against the C library's "%08X" and "0x%0*X".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hex.h"

namespace sextant {

namespace {

// Every nibble value in every position, both ends of the range, and a
// sweep of values that step through carries between the nibbles.
std::vector<uint32_t> sample_values() {
    std::vector<uint32_t> v = {0,          1,          9,          10,         15,
                               16,         0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x0123ABCD,
                               0xFEDCBA98, 0x9A9A9A9A, 0xA0A0A0A0};
    for (unsigned shift = 0; shift < 32; shift += 4)
        for (uint32_t nibble = 0; nibble < 16; ++nibble)
            v.push_back(nibble << shift);
    for (uint32_t x = 0x12345; x < 0xF0000000u; x += x / 3 + 7)
        v.push_back(x);
    return v;
}

} // namespace

TEST(Hex, Put32WritesEightDigitsAsPrintfDoes) {
    for (uint32_t v : sample_values()) {
        char expected[16];
        snprintf(expected, sizeof expected, "%08X", v);
        char got[12];
        memset(got, '#', sizeof got);
        hex::put_hex32(got, v);
        EXPECT_EQ(std::string(got, 8), expected) << v;
        EXPECT_EQ(got[8], '#') << "written past the eight digits";
    }
}

TEST(Hex, PutAddressKeepsTheLowDigits) {
    for (uint32_t v : sample_values())
        for (unsigned count : {4u, 6u, 8u}) {
            char expected[16];
            snprintf(expected, sizeof expected, "0x%0*X", static_cast<int>(count),
                     count == 8 ? v : v & ((1u << (4 * count)) - 1));
            char got[12];
            EXPECT_EQ(std::string(got, hex::put_address(got, v, count)), expected) << v;
        }
}

} // namespace sextant
