// OctetString: texts by endianness, clamped slicing, partition, and the small
// buffer that keeps word-sized strings off the heap.
#include "map/commands/octetstring.h"

#include <gtest/gtest.h>

#include <utility>

namespace sextant {

namespace {

OctetString octets(std::vector<uint8_t> v, Endianness e = ENDIAN_BIG) {
    return OctetString(v, e);
}

// The octets 0..n-1 in storage order.
OctetString counting(size_t n, Endianness e = ENDIAN_BIG) {
    // Octets are appended one by one, so index i holds the value i whatever the endianness:
    // counting(10) stores 0, 1, ..., 9 at indices 0 to 9.
    OctetString s(e);
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<uint8_t>(i));
    return s;
}

// True when data() points into the object's own bytes, in [&s, &s + sizeof s); a heap buffer lies
// outside that range.
bool stored_inline(const OctetString &s) {
    auto *self = reinterpret_cast<const uint8_t *>(&s);
    return s.data() >= self && s.data() < self + sizeof s;
}

TEST(OctetString, HexStringifyByEndianness) {
    struct Case {
        std::vector<uint8_t> v;
        Endianness e;
        std::string sep;
        std::string want;
    } cases[] = {
        {{0x34, 0x12, 0x00}, ENDIAN_LITTLE, "", "001234"},
        {{0x34, 0x12, 0x00}, ENDIAN_BIG, "", "341200"},
        {{0x34, 0x12, 0x00}, ENDIAN_LITTLE, ", ", "00, 12, 34"},
        {{0xab}, ENDIAN_BIG, "--", "AB"}, // one octet: no separator
        {{0x0f, 0xa0}, ENDIAN_BIG, " ", "0F A0"},
        {{}, ENDIAN_BIG, "", "(empty)"},
        {{}, ENDIAN_LITTLE, ":", "(empty)"},
    };
    for (const Case &c : cases) {
        std::string got = octets(c.v, c.e).hex_stringify(c.sep);
        EXPECT_EQ(got, c.want) << "sep '" << c.sep << "'";
        // The length rule is two hex digits per octet plus one separator between each adjacent
        // pair, so three octets with ", " give 6 + 2 * 2 = 10. Empty input is skipped because
        // size() - 1 would wrap, and its text is "(empty)" anyway.
        if (!c.v.empty()) {
            EXPECT_EQ(got.size(), 2 * c.v.size() + (c.v.size() - 1) * c.sep.size());
        }
    }
}

TEST(OctetString, AsciifyInStorageOrder) {
    // Only 0x20 through '~' print as themselves; 0x1F, 0x7F, 0x80 and 0xFF become the fill
    // character. 'A' still comes first even though the string is little-endian.
    OctetString s = octets({'A', 0x1F, 0x20, '~', 0x7F, 0x80, 0xFF, 'z'}, ENDIAN_LITTLE);
    EXPECT_EQ(s.asciify("", '.'), "A. ~...z");
    EXPECT_EQ(octets({'h', 'i'}).asciify("|", '?'), "h|i");
    EXPECT_EQ(OctetString(ENDIAN_BIG).asciify("|", '?'), "");
}

TEST(OctetString, EqualityIgnoresEndianness) {
    OctetString big = octets({1, 2}, ENDIAN_BIG);
    OctetString little = octets({1, 2}, ENDIAN_LITTLE);
    EXPECT_TRUE(big == little);
    // The texts differ: {1, 2} prints "0102" big-endian and "0201" little-endian.
    EXPECT_NE(big.hex_stringify(""), little.hex_stringify(""));
    EXPECT_TRUE(big != octets({2, 1}));
    EXPECT_TRUE(big != octets({1, 2, 0}));
    EXPECT_TRUE(OctetString(ENDIAN_BIG) == OctetString(ENDIAN_LITTLE));
}

TEST(OctetString, ZeroAndSize) {
    EXPECT_TRUE(OctetString(ENDIAN_BIG).zero());
    EXPECT_TRUE(octets({0, 0, 0}).zero());
    EXPECT_FALSE(octets({0, 0, 1}).zero());
    EXPECT_FALSE(counting(20).zero());
    EXPECT_EQ(counting(20).size(), 20u);
}

TEST(OctetString, SlicesClampTheirBounds) {
    OctetString ten = counting(10, ENDIAN_LITTLE);
    // substr takes a start and an end, half-open, so substr(3, 6) yields 3, 4, 5 and an end before
    // the start gives nothing. substring takes a start and a length, so substring(8, 5) is cut to
    // {8, 9}.
    EXPECT_EQ(ten.substr(5, 2).size(), 0u);
    EXPECT_EQ(ten.substring(8, 5), octets({8, 9}));
    EXPECT_EQ(ten.substr(3, 6), octets({3, 4, 5}));
    EXPECT_EQ(ten.substr(20, 30).size(), 0u);
    EXPECT_EQ(ten.substring(7, SIZE_MAX), octets({7, 8, 9})); // no wrap-around
    // subword(i, w) takes octets i*w to i*w+w-1: word 1 is 4..7, and word 2 is cut to {8, 9}. For
    // SIZE_MAX / 2 the product exceeds SIZE_MAX, and the result is still empty.
    EXPECT_EQ(ten.subword(1, 4), octets({4, 5, 6, 7}));
    EXPECT_EQ(ten.subword(2, 4), octets({8, 9}));
    EXPECT_EQ(ten.subword(SIZE_MAX / 2, 4).size(), 0u);
    EXPECT_EQ(ten.substr(0, 3).word_endianess(), ENDIAN_LITTLE);
}

TEST(OctetString, Partition) {
    // Pieces come out as ceil(10 / 4) = 3, with only the last one short. An exact multiple (6 by
    // 3) gives no empty trailing piece.
    std::vector<OctetString> pieces = counting(10).partition(4);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], octets({0, 1, 2, 3}));
    EXPECT_EQ(pieces[1], octets({4, 5, 6, 7}));
    EXPECT_EQ(pieces[2], octets({8, 9}));
    EXPECT_TRUE(OctetString(ENDIAN_BIG).partition(3).empty());
    EXPECT_EQ(counting(6).partition(3).size(), 2u);
    EXPECT_EQ(counting(2).partition(SIZE_MAX).size(), 1u);
}

TEST(OctetString, Concatenation) {
    OctetString a = octets({1, 2}, ENDIAN_LITTLE);
    OctetString b = octets({3}, ENDIAN_BIG);
    // The sum takes the left operand's endianness.
    OctetString c = a + b;
    EXPECT_EQ(c, octets({1, 2, 3}));
    EXPECT_EQ(c.word_endianess(), ENDIAN_LITTLE);
    EXPECT_EQ(a, octets({1, 2})); // operator+ leaves its operands alone
    a += b;
    // Sizes go 3, 6, 12, 24. The string holds 1, 2, 3 repeated, which prints reversed as 03 02 01
    // per group.
    a += a; // self-append, across the switch from inline to heap storage
    a += a;
    a += a;
    EXPECT_EQ(a.size(), 24u);
    std::string want;
    for (int i = 0; i < 8; ++i)
        want += "030201"; // little-endian: the last stored octet prints first
    EXPECT_EQ(a.hex_stringify(""), want);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i], i % 3 + 1) << i;
}

TEST(OctetString, WordSizedStringsStayInline) {
    // Element [8] and substr(0, 8) below imply an inline capacity of 8 octets. One more octet
    // moves the data to the heap.
    OctetString word = counting(OctetString::inline_capacity);
    EXPECT_TRUE(stored_inline(word));
    OctetString copy = word;
    EXPECT_TRUE(stored_inline(copy));
    word.push_back(0xEE);
    EXPECT_FALSE(stored_inline(word));
    EXPECT_EQ(word.size(), OctetString::inline_capacity + 1);
    EXPECT_EQ(word[8], 0xEE);
    EXPECT_EQ(word.substr(0, 8), copy);
}

TEST(OctetString, CopiesAndMovesAreIndependentValues) {
    // With n = 3 the data is inline and with n = 40 it is on the heap, so both copy and move paths
    // are covered.
    for (size_t n : {3u, 40u}) { // inline and heap storage
        OctetString a = counting(n);
        OctetString b = a;
        b.push_back(1);
        EXPECT_EQ(a.size(), n);
        OctetString c = std::move(b);
        EXPECT_EQ(c.size(), n + 1);
        EXPECT_EQ(c.substr(0, n), a);
        OctetString d(ENDIAN_LITTLE);
        d = c;
        OctetString &alias = d;
        d = std::move(alias); // self-move leaves the value in place
        c = std::move(a);
        EXPECT_EQ(c, counting(n));
        EXPECT_EQ(d.size(), n + 1);
        // Copy assignment replaced d's little-endian setting with c's big-endian one.
        EXPECT_EQ(d.word_endianess(), ENDIAN_BIG);
        a = d; // a moved-from string accepts a new value
        EXPECT_EQ(a, d);
    }
}

} // namespace

} // namespace sextant
