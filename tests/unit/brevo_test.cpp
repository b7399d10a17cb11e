// Brevo to Ampla expansion: worked expansions of every form, the form
// coverage of the whole unit space, the register-list builder and the
// bit-field helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "disasm/brevo.h"

namespace sextant {

namespace {

// One hand-worked expansion: the inputs handed to convert_brevo_to_ampla and the three outputs
// expected back.
struct Expansion {
    const char *what;
    // Zero to three here; the expansion reads only the first n of q1, q2 and q3, so the remaining
    // ones are left at 0 in the table.
    int n; // prefix units handed to the expansion
    uint32_t unit;
    uint32_t q1, q2, q3; // Prefix1 (nearest to the unit), Prefix2, Prefix3
    uint32_t pc;
    // Takes 32 or 24 in these cases; the same unit can expand differently at each, as the paired
    // 24-bit entries show, and 16 is refused in RejectsBadArguments.
    int dawth;
    uint32_t word;
    // Even with no prefix the expansion stores 0xFD000000, so the expected value is never plain 0.
    uint32_t prefix_word; // 0xFD000000 | payload, stored whether present or not
    // 1 when the expansion needs the prefix word alongside the Ampla word, else 0.
    unsigned prefixed;
};

// Fixed eight-digit hex, so a failing EXPECT_EQ prints both words in the form the table uses; "0x"
// plus eight digits plus the terminator needs 11 of the 16 bytes.
std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Expected words worked out by hand from the form descriptions.
const Expansion expansions[] = {
    {"form 1 add", 0, 0x0123, 0, 0, 0, 0, 32, 0x0034004F, 0xFD000000, 0},
    {"form 2 SE16", 0, 0x0C2B, 0, 0, 0, 0, 32, 0xE43500FF, 0xFD000000, 0},
    {"form 3 banked add, right = dest", 0, 0x0ED4, 0, 0, 0, 0, 32, 0x5C4A004F, 0xFD000000, 0},
    {"form 4 N1 subtract, sign-extended", 1, 0x3FFF, 0xF2C7, 0, 0, 0, 32, 0x617CEFFF, 0xFD000000,
     0},
    {"form 4 N1", 1, 0x2005, 0xF123, 0, 0, 0, 32, 0x41321005, 0xFD000000, 0},
    {"form 4 N2", 2, 0x2ABC, 0xFD5A, 0xF8F3, 0, 0, 32, 0x59A5D6BC, 0xFD00FE3C, 1},
    {"form 4 N3", 3, 0x2ABC, 0xFD5A, 0xF8F3, 0xF015, 0, 32, 0x59A5D6BC, 0xFD00563C, 1},
    {"form 5 FP + k, octets", 0, 0x5043, 0, 0, 0, 0, 32, 0x413E0104, 0xFD000000, 0},
    {"form 5 FP + k, words", 0, 0x5043, 0, 0, 0, 0, 24, 0x413E0041, 0xFD000000, 0},
    {"form 6 OR", 0, 0x13D1, 0, 0, 0, 0, 32, 0x8412007F, 0xFD000000, 0},
    {"form 6 ASHIFT", 0, 0x1808, 0, 0, 0, 0, 32, 0x9001000F, 0xFD000000, 0},
    {"form 7 multiply", 0, 0x1A5B, 0, 0, 0, 0, 32, 0x9833001F, 0xFD000000, 0},
    {"form 8 multiply by k", 0, 0x47FF, 0, 0, 0, 0, 32, 0x9977001F, 0xFD000000, 0},
    {"form 9 N0 AND 4", 0, 0xC0C2, 0, 0, 0, 0, 32, 0x81200004, 0xFD000000, 1},
    {"form 9 N0 OR 0x80000000", 0, 0xCFD3, 0, 0, 0, 0, 32, 0x85320000, 0xFD008000, 1},
    {"form 9 N1", 1, 0x0ABC, 0xF9F1, 0, 0, 0, 32, 0x811F2ABC, 0xFD00FFFF, 1},
    {"form 9 N2", 2, 0x0ABC, 0xF9F1, 0xF801, 0, 0, 32, 0x811F2ABC, 0xFD00F003, 1},
    {"form 9 N3", 3, 0x0ABC, 0xF9F1, 0xF801, 0xF005, 0, 32, 0x811F2ABC, 0xFD00B003, 1},
    {"form 10 N0 loop", 0, 0x4C15, 0, 0, 0, 0x1000, 32, 0xE5F0102B, 0xFD000000, 1},
    {"form 10 N1 backwards", 1, 0xEC43, 0xF800, 0, 0, 0x20000, 32, 0xE5F0C003, 0xFD000001, 1},
    {"form 10 N3 wraps", 3, 0xEC43, 0xF001, 0xF002, 0xF01F, 0x10000000, 32, 0xE5F0000B, 0xFD000801,
     1},
    {"form 10 N3 wraps, 24-bit", 3, 0xEC43, 0xF001, 0xF002, 0xF01F, 0x10000000, 24, 0xE5F0000B,
     0xFD000001, 1},
    {"form 11 SP + 4k", 0, 0x4C45, 0, 0, 0, 0, 32, 0xF1030014, 0xFD000000, 0},
    {"form 11 SP + k", 0, 0x4C45, 0, 0, 0, 0, 24, 0xF1030005, 0xFD000000, 0},
    {"form 11 SP - 4", 0, 0x4C7F, 0, 0, 0, 0, 32, 0xF103FFFC, 0xFD000000, 0},
    {"form 11 SP - 1", 0, 0x4C7F, 0, 0, 0, 0, 24, 0xF103FFFF, 0xFD000000, 0},
    {"form 12 divide", 0, 0x4CA9, 0, 0, 0, 0, 32, 0xD9150000, 0xFD000000, 0},
    {"form 13 remainder", 0, 0x4CCE, 0, 0, 0, 0, 32, 0xD9600002, 0xFD000000, 0},
    {"form 14 jump rLink", 0, 0x4CD8, 0, 0, 0, 0, 32, 0xDC0D000F, 0xFD000000, 0},
    {"form 14 call rLink", 0, 0x4CD0, 0, 0, 0, 0, 32, 0xE00D000F, 0xFD000000, 0},
    {"form 15 N1 typeA fields", 1, 0xC103, 0xF456, 0, 0, 0, 32, 0x10340056, 0xFD000000, 0},
    {"form 15 N1 typeB positive", 1, 0xD113, 0xF456, 0, 0, 0, 32, 0x113400AD, 0xFD000000, 0},
    {"form 15 N1 typeB negative", 1, 0xD113, 0xF4F6, 0, 0, 0, 32, 0x1134FFED, 0xFD000000, 0},
    {"form 15 N1 typeC", 1, 0xC123, 0xF456, 0, 0, 0, 32, 0x12345600, 0xFD000000, 0},
    {"form 15 N1 typeC both accesses", 1, 0xD123, 0xF456, 0, 0, 0, 32, 0x12003456, 0xFD000000, 0},
    {"form 15 N2 link unit", 2, 0xCFD5, 0xF123, 0xF0AB, 0, 0, 32, 0xFD51AB23, 0xFD000000, 0},
    {"form 15 N2 prefixed", 2, 0xD777, 0xF123, 0xF9AB, 0, 0, 32, 0x7771AB23, 0xFD1FFFF9, 1},
    {"form 15 N3", 3, 0xC777, 0xF123, 0xF9AB, 0xF8CD, 0, 32, 0x7771AB23, 0xFD1F8CD9, 1},
    {"form 16 ASHIFT -32, 8-bit amount", 0, 0x5BD2, 0, 0, 0, 0, 32, 0x912200E0, 0xFD000000, 0},
    {"form 16 ASHIFT -32, 7-bit amount", 0, 0x5BD2, 0, 0, 0, 0, 24, 0x91220060, 0xFD000000, 0},
    {"form 17 N0 call", 0, 0x4E05, 0, 0, 0, 0x200, 32, 0xE1F0020B, 0xFD000000, 1},
    {"form 17 N0 call, 24-bit", 0, 0x4E05, 0, 0, 0, 0x200, 24, 0xE1F0020B, 0xFD000000, 1},
    {"form 17 N1 backwards", 1, 0xE225, 0xFFFF, 0, 0, 0x1000, 32, 0xE1F00E45, 0xFD000000, 1},
    {"form 17 N2 condition", 2, 0xE225, 0xF001, 0xF0A3, 0, 0x100, 32, 0xE1300345, 0xFD000140, 1},
    {"form 17 N2 condition, 24-bit", 2, 0xE225, 0xF001, 0xF0A3, 0, 0x100, 24, 0xE1300345,
     0xFD000040, 1},
    {"form 18 N0 jump if EQ", 0, 0x6005, 0, 0, 0, 0x100, 32, 0xDD00010B, 0xFD000000, 1},
    {"form 18 N0 jump if GT", 0, 0x6A07, 0, 0, 0, 0x100, 32, 0xDDC0010F, 0xFD000000, 1},
    {"form 18 N0 backwards", 0, 0x61FF, 0, 0, 0, 0x100, 32, 0xDD0000FF, 0xFD000000, 1},
    {"form 18 N1", 1, 0xE3FF, 0xF7F5, 0, 0, 0, 32, 0xDD50F9FF, 0xFD000003, 1},
    {"form 18 N3 wraps", 3, 0xE3FF, 0xF00A, 0xF000, 0xF001, 0x80000000, 32, 0xDDA001FF, 0xFD000000,
     1},
    {"form 19 N1 push k", 1, 0xE05A, 0xF923, 0, 0, 0, 32, 0xF10F230A, 0xFD00FFF9, 1},
    {"form 19 N2 push k", 2, 0xE75C, 0xF3AB, 0xF456, 0, 0, 32, 0xF10FAB7C, 0xFD004563, 1},
    {"form 20 N0 push list", 0, 0x1C4A, 0, 0, 0, 0, 32, 0xF1000007, 0xFD000000, 0},
    {"form 20 N0 pop list", 0, 0x4A9A, 0, 0, 0, 0, 32, 0xF1842018, 0xFD000000, 0},
    {"form 20 N1 push list", 1, 0xE947, 0xFABC, 0, 0, 0, 32, 0xF142ABC7, 0xFD000000, 0},
    {"form 20 N1 pop list", 1, 0xE071, 0xF001, 0, 0, 0, 32, 0xF1040011, 0xFD000000, 0},
    {"form 21 N0 add to self", 0, 0x7F9D, 0, 0, 0, 0, 32, 0x59DDFFF3, 0xFD000000, 0},
    {"form 21 N1 load wide", 1, 0x5ABC, 0xFF4A, 0, 0, 0, 32, 0x51A08EBC, 0xFD00FFFE, 1},
    {"form 21 N2", 2, 0x5ABC, 0xFF4A, 0xF123, 0, 0, 32, 0x51A08EBC, 0xFD00123E, 1},
    {"form 22 N0 subword", 0, 0xE5AB, 0, 0, 0, 0, 32, 0xF435406F, 0xFD000000, 0},
    {"form 22 N1 banks", 1, 0xEB1D, 0xFC52, 0, 0, 0, 32, 0xF425BEDF, 0xFD000000, 0},
    {"form 23 N0 halfword offset", 0, 0xB5EA, 0, 0, 0, 0, 32, 0xF525403E, 0xFD000000, 1},
    {"form 23 N0 24-bit", 0, 0xB5EA, 0, 0, 0, 0, 24, 0xF525401F, 0xFD000000, 1},
    {"form 23 N0 word store", 0, 0x8E49, 0, 0, 0, 0, 32, 0xF511E004, 0xFD000000, 1},
    {"form 23 N1 word load", 1, 0x9883, 0xFFE7, 0, 0, 0, 32, 0xF57E9A0C, 0xFD1FFFFD, 1},
    {"form 23 N1 24-bit", 1, 0x9883, 0xFFE7, 0, 0, 0, 24, 0xF57E9A83, 0xFD001FFF, 1},
    {"form 23 N3 top bit", 3, 0x8000, 0xF000, 0xF000, 0xF040, 0, 32, 0xF5000000, 0xFD100000, 1},
    {"form 24 FP - 8", 0, 0xD1C1, 0, 0, 0, 0, 32, 0xF51E07F8, 0xFD1FFFFF, 1},
    {"form 24 FP - 8, 24-bit", 0, 0xD1C1, 0, 0, 0, 0, 24, 0xF51E07F8, 0xFD001FFF, 1},
    {"form 24 FP + 21", 0, 0xD2AB, 0, 0, 0, 0, 32, 0xF53E2015, 0xFD000000, 1},
};

// Each entry is expanded with its own prefix units, PC and width, and all three outputs are
// compared, so a wrong prefix word or prefixed flag fails even when the Ampla word is right.
TEST(BrevoExpansion, WorkedExamples) {
    for (const Expansion &e : expansions) {
        uint32_t w = 0, p = 0;
        // Starts at 9, neither 0 nor 1, so an expansion that forgot to store the flag cannot pass
        // by chance.
        unsigned prefixed = 9;
        ASSERT_TRUE(convert_brevo_to_ampla(e.n, int(e.unit), int(e.q1), int(e.q2), int(e.q3),
                                           int(e.pc), &w, &p, &prefixed, e.dawth))
            << e.what;
        // Compared as hex strings rather than integers so a mismatch reads directly against the
        // table.
        EXPECT_EQ(hex32(w), hex32(e.word)) << e.what;
        EXPECT_EQ(hex32(p), hex32(e.prefix_word)) << e.what;
        EXPECT_EQ(prefixed, e.prefixed) << e.what;
    }
}

// Units that fit no form, as listed with the encoding.  Prefix units
// (0xF000 to 0xFFFF) are recognised before expansion and fit no form either.
bool listed_unfit(int n, uint32_t u) {
    // Prefix units are unfit for every prefix count, so this test comes before the switch.
    if (u >= 0xF000)
        return true;
    // top is bits 15..12, u75 bits 7..5 and u74 bits 7..4; for 0xEC43 they are 0xE, 2 and 4.
    const uint32_t top = u >> 12, u75 = (u >> 5) & 7, u74 = (u >> 4) & 15;
    // 0xEC40 to 0xEC47 stay fit under two or three prefixes although their bit pattern falls in
    // the unfit groups below.
    const bool loop_units = u >= 0xEC40 && u <= 0xEC47;
    // Each prefix count has its own unfit set; the default serves n = 3, the largest count the
    // caller loops over.
    switch (n) {
    case 0:
        // With no prefix: 0x4800 to 0x4BFF where bits 5..3 are zero, for example 0x4800 and 0x4840
        // but not 0x4808, plus the whole run 0x4CE0 to 0x4DFF.
        return (u >= 0x4800 && u <= 0x4BFF && ((u >> 3) & 7) == 0) || (u >= 0x4CE0 && u <= 0x4DFF);
    case 1:
        return (u >= 0xEC48 && u <= 0xEC4F) || (u >= 0xED40 && u <= 0xED4F) ||
               (u >= 0xEE40 && u <= 0xEE4F) || (u >= 0xEF40 && u <= 0xEF4F);
    case 2:
        // For 0xE050, u75 is 2 and u74 is 5, so it fits under two prefixes; under three, u75 of 2
        // makes it unfit.
        return top == 0xE && (u75 == 0 || u75 == 3 || (u74 == 4 && !loop_units));
    default:
        // Under three prefixes the whole 0x4000 to 0x7FFF quarter fits no form.
        return (u >= 0x4000 && u <= 0x7FFF) ||
               (top == 0xE && (u75 == 0 || u75 == 2 || u75 == 3) && !loop_units);
    }
}

// Sweeps all 65,536 units for each prefix count: no unit may fit two forms, the unfit ones must be
// exactly those listed_unfit names, and the expansion must succeed exactly when one form fits.
TEST(BrevoExpansion, EveryUnitFitsAtMostOneFormAndOnlyListedUnitsFail) {
    for (int n = 0; n <= 3; ++n) {
        int unfit = 0;
        // u is 32-bit so the loop can end; a 16-bit counter would wrap at 0xFFFF and never exceed
        // it.
        for (uint32_t u = 0; u <= 0xFFFF; ++u) {
            const int fits = brevo_forms_fitting(n, u);
            ASSERT_LE(fits, 1) << "N " << n << " unit " << hex32(u);
            ASSERT_EQ(fits == 0, listed_unfit(n, u)) << "N " << n << " unit " << hex32(u);
            // Sentinel values, distinct from anything a successful expansion stores, so the
            // failure branch can prove the outputs were left untouched.
            uint32_t w = 0x11111111, p = 0x22222222;
            unsigned prefixed = 7;
            const bool ok = convert_brevo_to_ampla(n, int(u), 0xFFF, 0xFFF, 0xFFF, 0x100, &w, &p,
                                                   &prefixed, 32);
            ASSERT_EQ(ok, fits == 1) << "N " << n << " unit " << hex32(u);
            if (!ok) { // a failed expansion stores nothing
                ASSERT_EQ(w, 0x11111111u);
                ASSERT_EQ(p, 0x22222222u);
                ASSERT_EQ(prefixed, 7u);
            } else {
                // A successful expansion always marks the prefix word with 0xFD in its top byte,
                // whether or not prefixed is set.
                ASSERT_EQ(p >> 24, 0xFDu);
            }
            unfit += fits == 0;
        }
        // The prefix units alone are 0x1000 units (0xF000 to 0xFFFF), and every prefix count also
        // lists some other unfit units, so the count must be strictly greater.
        EXPECT_GT(unfit, 0x1000) << "N " << n; // at least the prefix units
    }
}

// Form 0 means no form fits; the last case shows a prefix count of 4 fits nothing at all.
TEST(BrevoExpansion, FormNumbersOfSampleUnits) {
    struct {
        int n;
        uint32_t unit;
        int form;
    } const cases[] = {
        {0, 0x0000, 1},  {0, 0x0800, 2},  {0, 0x0840, 3},  {2, 0x3FFF, 4},  {0, 0x1000, 5},
        {0, 0x5007, 5},  {0, 0x1008, 6},  {0, 0x1A08, 7},  {0, 0x4000, 8},  {0, 0xC000, 9},
        {3, 0x1FFF, 9},  {0, 0x4C00, 10}, {2, 0xEC47, 10}, {0, 0x4C40, 11}, {0, 0x4C80, 12},
        {0, 0x4CC0, 13}, {0, 0x4CDF, 14}, {1, 0xDFFF, 15}, {0, 0x5008, 16}, {0, 0x4E00, 17},
        {3, 0xE020, 17}, {0, 0x6000, 18}, {1, 0xEF80, 18}, {2, 0xE050, 19}, {0, 0x1C08, 20},
        {1, 0xE060, 20}, {0, 0x7000, 21}, {2, 0x4000, 21}, {0, 0xE000, 22}, {1, 0xE000, 22},
        {3, 0x8000, 23}, {0, 0xD000, 24}, {3, 0xE050, 0},  {1, 0xEC48, 0},  {0, 0xF000, 0},
        {4, 0x0000, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(brevo_form_of(c.n, c.unit), c.form) << "N " << c.n << " unit " << hex32(c.unit);
}

// Each call breaks one argument: a width of 16, four prefix units, a unit wider than 16 bits, and
// a null output pointer.
TEST(BrevoExpansion, RejectsBadArguments) {
    // Left uninitialised because every call here is expected to fail and the outputs are never
    // read.
    uint32_t w, p;
    unsigned prefixed;
    EXPECT_FALSE(
        convert_brevo_to_ampla(0, 0x0123, 0, 0, 0, 0, &w, &p, &prefixed, 16)); // no such width
    EXPECT_FALSE(convert_brevo_to_ampla(4, 0x0123, 0, 0, 0, 0, &w, &p, &prefixed, 32));
    EXPECT_FALSE(convert_brevo_to_ampla(0, 0x10123, 0, 0, 0, 0, &w, &p, &prefixed, 32));
    EXPECT_FALSE(convert_brevo_to_ampla(0, 0x0123, 0, 0, 0, 0, nullptr, &p, &prefixed, 32));
}

// The three prefix units in each call share their low twelve bits (0xD5A, 0x8F3, 0x015) and differ
// only in the top nibble, so identical outputs show that the top nibble is ignored.
TEST(BrevoExpansion, OnlyLowTwelvePrefixBitsCount) {
    uint32_t w1, p1, w2, p2;
    unsigned e1, e2;
    ASSERT_TRUE(convert_brevo_to_ampla(3, 0x2ABC, 0xFD5A, 0xF8F3, 0xF015, 0, &w1, &p1, &e1, 32));
    ASSERT_TRUE(convert_brevo_to_ampla(3, 0x2ABC, 0x0D5A, 0x78F3, 0x3015, 0, &w2, &p2, &e2, 32));
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(p1, p2);
}

// 0xF000 to 0xFFFF are prefixes whatever the count, 0x1F000 included; 0xCFD0 to 0xCFDF are
// prefixes only once at least one prefix precedes them, and the neighbours 0xCFCF and 0xCFE0 never
// are.
TEST(BrevoPrefix, Detection) {
    struct {
        uint32_t unit;
        unsigned n_prefixes;
        bool prefix;
    } const cases[] = {
        {0xF000, 0, true},  {0xFFFF, 0, true},  {0xFABC, 3, true},  {0xEFFF, 0, false},
        {0xCFD0, 0, false}, {0xCFD0, 1, true},  {0xCFDF, 2, true},  {0xCFE0, 1, false},
        {0xCFCF, 1, false}, {0x0000, 1, false}, {0x1F000, 0, true}, {0xCFD5, 0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(detect_brevo_prefix(c.unit, nullptr, c.n_prefixes), c.prefix)
            << hex32(c.unit) << " " << c.n_prefixes;
}

// Each case gives extra, StartReg and Length and the register bitmask expected; extra 1 adds bit
// 0, extra 2 adds bit 13, and extra 3 adds both.
TEST(BrevoStackList, Cases) {
    struct {
        uint32_t extra, start, length, list;
    } const cases[] = {
        {0, 1, 2, 0x0006},                    // indices 1, 2
        {1, 1, 2, 0x0007},                    // and FP
        {2, 0, 0, 0x2000},                    // index 13 only
        {3, 0, 0, 0x2001}, {0, 0, 5, 0x0000}, // StartReg 0 selects nothing
        {0, 1, 7, 0x00FE}, {0, 7, 7, 0x9F80}, // run past index 12 continues at 15, skipping 13 and
                                              // 14
        {0, 6, 7, 0x1FC0},                    // ends exactly at index 12
        {0, 2, 0, 0x0100},                    // Length 0: single register StartReg + 6
        {0, 6, 0, 0x1000}, {0, 7, 0, 0x8000}, {0, 1, 0, 0x0000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hex32(StackSpecialVal(c.extra, c.start, c.length)), hex32(c.list))
            << c.extra << " " << c.start << " " << c.length;
    // All 256 combinations of the three inputs are swept to show bit 14 is never set, matching the
    // run past index 12 that skips 13 and 14.
    for (uint32_t e = 0; e < 4; ++e)
        for (uint32_t s = 0; s < 8; ++s)
            for (uint32_t l = 0; l < 8; ++l)
                EXPECT_EQ(StackSpecialVal(e, s, l) & 0x4000u, 0u) << e << s << l;
}

TEST(BrevoBitFields, Helpers) {
    EXPECT_EQ(get_bits(0xABCD, 7, 4), 0xC);
    EXPECT_EQ(get_bits(int(0x80000000u), 31, 28), 8);
    EXPECT_EQ(get_bits(-1, 31, 0), -1);
    EXPECT_EQ(get_bit(int(0x80000000u), 31), 1);
    EXPECT_EQ(get_bit(0x10, 4), 1);
    EXPECT_EQ(get_bit(0x10, 3), 0);
    EXPECT_EQ(s_ext(32, 16, 0x8000, 15), int(0xFFFF0000u));
    EXPECT_EQ(s_ext(32, 16, 0x7FFF, 15), 0);
    EXPECT_EQ(s_ext(16, 2, 0x4, 2), 0xC000);
    EXPECT_EQ(s_ext(32, 1, int(0x40000000), 30), int(0x80000000u));
}

TEST(BrevoTables, SpecialValues) {
    // Spot checks of the ends and the irregular middle of each table.
    EXPECT_EQ(JumpCondSpecialVal[2], 3);
    EXPECT_EQ(JumpCondSpecialVal[7], 15);
    EXPECT_EQ(ShiftSpecialVal[8], -12);
    EXPECT_EQ(ShiftSpecialVal[15], -32);
    EXPECT_EQ(ShiftSpecialVal[16], 1);
    EXPECT_EQ(ShiftSpecialVal[31], 32);
    EXPECT_EQ(LogicalSpecialVal[4], 0x7);
    EXPECT_EQ(LogicalSpecialVal[24], 0x7FFF);
    EXPECT_EQ(LogicalSpecialVal[29], 0x7FF00000);
    EXPECT_EQ(uint32_t(LogicalSpecialVal[31]), 0x80000000u);
    // The first half of the shift table is the negation of the second, so entry 8 at -12 means
    // entry 24 is 12, and entry 15 at -32 matches entry 31 at 32.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(ShiftSpecialVal[i], -ShiftSpecialVal[i + 16]) << i;
}

} // namespace

} // namespace sextant
