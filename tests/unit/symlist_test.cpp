// The symbol list's name rules: companion suffixes of 64-bit and fractional
// constants, and the names hidden unless boring symbols are asked for.  The
// report itself is covered end to end (tests/e2e/cases/symlist).
#include "map/commands/symlist.h"

#include <gtest/gtest.h>

#include <string>

namespace sextant {

namespace {

TEST(SymListNames, CompanionSuffixesSplitOff) {
    struct Case {
        const char *name, *base, *suffix;
    };
    const Case cases[] = {
        {"K?int64_lo", "K", "int64_lo"},
        {"K?int64_hi", "K", "int64_hi"},
        {"F?exp", "F", "exp"},
        {"F?mant_lo", "F", "mant_lo"},
        {"F?mant_hi", "F", "mant_hi"},
        {"a.b?exp", "a.b", "exp"},
        // Only the first '?' splits: the rest must be exactly a suffix.
        {"F?x?exp", "F?x?exp", ""},
        {"F?exp?exp", "F?exp?exp", ""},
        {"F?expo", "F?expo", ""},
        {"F?", "F?", ""},
        {"F?EXP", "F?EXP", ""},
        {"?exp", "?exp", ""}, // a leading '?' is part of an ordinary name
        {"plain", "plain", ""},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto [base, suffix] = SymList::split_symbol_name(c.name);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(suffix, c.suffix);
    }
}

TEST(SymListNames, BoringNames) {
    const char *boring[] = {".bss", ".text", ".data", "x*vpseudo*", "*vpseudo*",
                            ".L0",  ".L0x",  ".Lg12", "Lc_1",       "Lc_"};
    const char *interesting[] = {".bss2", ".text.x", ".rodata", "x*vpseudo", "*vpseudo*x", ".L1",
                                 ".L",    ".LG",     "Lc",      "lc_1",      "main",       ""};
    for (const char *name : boring)
        EXPECT_TRUE(SymList::boring_symbol_p(name)) << name;
    for (const char *name : interesting)
        EXPECT_FALSE(SymList::boring_symbol_p(name)) << name;
}

} // namespace

} // namespace sextant
