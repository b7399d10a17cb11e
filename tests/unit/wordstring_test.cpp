// WordString: cutting octets into words, per-word endianness, slicing,
// comparison, texts, and the preconditions that guard the callers.
#include "map/commands/wordstring.h"

#include <gtest/gtest.h>

namespace sextant {

namespace {

// The last three octets, 'A', 'b' and 0x7F, are only reached through explicit offsets, so most
// tests use a prefix of six or fewer octets that splits evenly into words of two or three.
const uint8_t raw[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 'A', 'b', 0x7F};

TEST(WordString, CutsOctetsIntoWords) {
    WordString ws(raw, 6, 3, ENDIAN_LITTLE);
    EXPECT_EQ(ws.size(), 2u);
    EXPECT_EQ(ws.octet_size(), 6u);
    EXPECT_EQ(ws.octets_per_word(), 3u);
    EXPECT_FALSE(ws.empty());
    // ws[1] holds octets 0x44 0x55 0x66 but reports little-endian while the expected value is
    // built big-endian, so this comparison passing shows endianness is not part of the octet
    // comparison.
    EXPECT_EQ(ws[1], OctetString(raw + 3, 3, ENDIAN_BIG));
    EXPECT_EQ(ws[1].word_endianess(), ENDIAN_LITTLE);
    // Hex prints each little-endian word with its octets reversed: the first word 11 22 33 comes
    // out as "332211", while the big-endian string below prints in storage order.
    EXPECT_EQ(ws.hex_stringify(" "), "332211 665544");
    EXPECT_EQ(WordString(raw, 6, 3, ENDIAN_BIG).hex_stringify(""), "112233445566");

    // The same words from an OctetString and from a vector of words.
    EXPECT_EQ(WordString(OctetString(raw, 6, ENDIAN_BIG), 3, ENDIAN_BIG), ws);
    std::vector<OctetString> words = {OctetString(raw, 3, ENDIAN_BIG),
                                      OctetString(raw + 3, 3, ENDIAN_BIG)};
    EXPECT_EQ(WordString(words, 3, ENDIAN_BIG), ws);

    ws.push_back(raw + 6, 3);
    EXPECT_EQ(ws.size(), 3u);
    // Traced per word in storage order: 0x11 0x22 0x33 gives '.', '"', '3'; 0x44 0x55 0x66 gives
    // "DUf"; 'A' 'b' 0x7F gives "Ab.".
    EXPECT_EQ(ws.asciify("|"), ".\"3|DUf|Ab."); // storage order, 0x11 and 0x7F unprintable
}

TEST(WordString, WordsKeepTheirOwnEndianness) {
    WordString ws(2, ENDIAN_BIG);
    ws.push_back(OctetString(raw, 2, ENDIAN_BIG));
    ws.push_back(OctetString(raw, 2, ENDIAN_LITTLE));
    // Raw octets pushed without an OctetString take the WordString's own endianness, so this third
    // word is big-endian and prints "1122".
    ws.push_back(raw, 2);
    EXPECT_EQ(ws.hex_stringify(","), "1122,2211,1122");
    EXPECT_EQ(ws[1].word_endianess(), ENDIAN_LITTLE);
    EXPECT_EQ(ws[2].word_endianess(), ENDIAN_BIG);
    // Endianness travels with the words through slicing and concatenation.
    EXPECT_EQ(ws.substr(1, 5).hex_stringify(","), "2211,1122");
    WordString big(raw, 2, 2, ENDIAN_BIG);
    EXPECT_EQ((big + ws).hex_stringify(","), "1122,1122,2211,1122");
    EXPECT_EQ((ws + big).hex_stringify(","), "1122,2211,1122,1122");
    // Appending a string to itself doubles it: the three words are copied onto the end.
    ws += ws;
    EXPECT_EQ(ws.hex_stringify(","), "1122,2211,1122,1122,2211,1122");
    EXPECT_TRUE(ws.class_invariant());
    // Equality compares octets only.
    EXPECT_EQ(WordString(raw, 4, 2, ENDIAN_LITTLE), WordString(raw, 4, 2, ENDIAN_BIG));
}

TEST(WordString, Substr) {
    WordString ws(raw, 9, 1, ENDIAN_BIG);
    struct Case {
        size_t pos, n;
        std::string want;
    } cases[] = {
        {0, 2, "1122"}, {7, 5, "627F"}, {9, 1, ""}, {3, 0, ""}, {2, SIZE_MAX, "3344556641627F"},
    };
    for (const Case &c : cases) {
        WordString sub = ws.substr(c.pos, c.n);
        EXPECT_EQ(sub.hex_stringify(""), c.want) << c.pos << "," << c.n;
        EXPECT_EQ(sub.octets_per_word(), 1u);
    }
}

TEST(WordString, EqualityNeedsSameWidthAndWords) {
    WordString a(raw, 6, 3, ENDIAN_BIG);
    EXPECT_NE(a, WordString(raw, 6, 2, ENDIAN_BIG)); // same octets, other width
    EXPECT_NE(a, WordString(raw, 3, 3, ENDIAN_BIG));
    EXPECT_NE(a, WordString(raw + 1, 6, 3, ENDIAN_BIG));
    // Two empty strings of the same width compare equal whatever their endianness.
    EXPECT_EQ(WordString(4, ENDIAN_BIG), WordString(4, ENDIAN_LITTLE));
}

TEST(WordString, EmptyAndZero) {
    WordString e(3, ENDIAN_BIG);
    EXPECT_TRUE(e.empty());
    EXPECT_TRUE(e.zero());
    // hex_stringify of an empty string gives "" and no placeholder text, so callers must handle
    // that case themselves.
    EXPECT_EQ(e.hex_stringify(" "), ""); // not "(empty)"
    EXPECT_EQ(e.asciify(" "), "");
    const uint8_t zeros[6] = {};
    EXPECT_TRUE(WordString(zeros, 6, 3, ENDIAN_BIG).zero());
    EXPECT_FALSE(WordString(raw, 3, 3, ENDIAN_BIG).zero());
}

#ifndef NDEBUG
TEST(WordStringDeathTest, PreconditionsAreAsserted) {
    WordString ws(3, ENDIAN_BIG);
    // Five octets cannot be cut into words of three.
    EXPECT_DEATH(ws.push_back(raw, 5), "sz % opw == 0");
    EXPECT_DEATH(ws.push_back(OctetString(raw, 2, ENDIAN_BIG)), "os.size\\(\\) == opw");
    EXPECT_DEATH(WordString(OctetString(raw, 4, ENDIAN_BIG), 3, ENDIAN_BIG), "_sz % _opw == 0");
    std::vector<OctetString> words = {OctetString(raw, 4, ENDIAN_BIG)};
    EXPECT_DEATH(WordString(words, 3, ENDIAN_BIG), "data\\[i\\].size\\(\\) == opw");
    WordString other(2, ENDIAN_BIG);
    // EXPECT_DEATH runs each statement in a child process, so ws is still empty and three wide
    // here; the other string is two wide.
    EXPECT_DEATH(ws += other, "ws.octets_per_word\\(\\) == octets_per_word\\(\\)");
    // ws is empty, so position 1 is past its end even with a count of 0.
    EXPECT_DEATH(ws.substr(1, 0), "pos <= size\\(\\)");
}
#endif

} // namespace

} // namespace sextant
