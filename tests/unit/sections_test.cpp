// Shared helpers: region suffixes, text and path helpers, banners, and on
// generated files the symbol-table order, word geometry and address text.
#include "image/symbols.h"
#include "image/sections.h"
#include "base/text.h"
#include "map/cli/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/veltro_elf.h"
#include "veltro_fixture.h"

namespace sextant {

namespace {

using common::RegionId;

// Each case names a section and the base name and region numbers that demangling should give. A
// suffix after the first bar sets both numbers, even when it is empty or has no dot, and those
// parts then read as 0. A number in 0x or 0X is hex and any other number is decimal, so a|012
// gives 10. For example, dm|0x10.2 gives base dm with first 16 and second 2.
TEST(CommonRegion, DemangleSectionNames) {
    struct Case {
        const char *name, *base;
        bool set;
        uint32_t first, second;
    };
    const Case cases[] = {
        {".text", ".text", false, 0, 0},  {".text|3", ".text", true, 3, 0},
        {"dm|0x10.2", "dm", true, 16, 2}, {"x|", "x", true, 0, 0},
        {"a|012", "a", true, 10, 0},      {"a|0X1f.", "a", true, 31, 0},
        {"|7.8", "", true, 7, 8},         {"code|1.0x20", "code", true, 1, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegionId r(99, 98); // left untouched when there is no suffix
        // Cases without a suffix start from an empty id, so the unset flags and zero numbers
        // checked below are exactly what demangling leaves behind.
        if (!c.set)
            r = RegionId();
        Expected<std::string> base = common::demangle_section_name(c.name, r);
        ASSERT_TRUE(base);
        EXPECT_EQ(*base, c.base);
        EXPECT_EQ(r.first_set(), c.set);
        EXPECT_EQ(r.second_set(), c.set);
        EXPECT_EQ(r.first(), c.first);
        EXPECT_EQ(r.second(), c.second);
    }
    // With both numbers set, str() joins them with a dot: .text|3 prints as 3.0. An id with
    // neither number set prints as the empty string.
    RegionId r;
    ASSERT_TRUE(common::demangle_section_name(".text|3", r));
    EXPECT_EQ(r.str(), "3.0");
    EXPECT_EQ(RegionId().str(), "");
}

// The run ends on this error: its text goes to standard error as it is, with
// no program name and no final newline.
TEST(CommonRegion, MalformedRegionNumberIsAnError) {
    // part is the text quoted in the message. It is the rest of the suffix from the number that
    // failed to parse: 2.3 for a|1.2.3, and the whole b|1 for a|b|1.
    struct Case {
        const char *name, *part;
    };
    const Case cases[] = {{"a|1.2.3", "2.3"}, {"a|b|1", "b|1"}, {"dm|1x", "1x"}, {"dm|0x", "0x"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The quotes open with a backquote and close with an apostrophe. The whole line must match
        // the error text exactly.
        std::string expected = std::string("error: expected number in region id, found `") +
                               c.part + "' while demangling `" + c.name + "'";
        RegionId r;
        Expected<std::string> base = common::demangle_section_name(c.name, r);
        ASSERT_FALSE(base);
        EXPECT_EQ(base.error().text(), expected);
        // Verbatim marks the text to be printed as it stands, with no program name added.
        EXPECT_TRUE(base.error().is_verbatim());
    }
}

// str() prints only the numbers that are set. The comparisons read first, then second, as unsigned
// values.
TEST(CommonRegion, TextOrderAndEquality) {
    RegionId only_first;
    only_first.set_first(7);
    EXPECT_EQ(only_first.str(), "7");
    RegionId both(7, 0);
    EXPECT_EQ(both.str(), "7.0");
    // Order and equality ignore which numbers are set.
    EXPECT_TRUE(only_first == both);
    EXPECT_FALSE(only_first < both);
    EXPECT_TRUE(RegionId(1, 9) < RegionId(2, 0));
    EXPECT_TRUE(RegionId(2, 0) < RegionId(2, 1));
    EXPECT_FALSE(RegionId(2, 1) < RegionId(2, 1));
    // 0xFFFFFFFF compares as the largest first number, not as -1, so the second number decides
    // this pair.
    EXPECT_TRUE(RegionId(0xFFFFFFFF, 0) < RegionId(0xFFFFFFFF, 1)); // unsigned
    EXPECT_FALSE(RegionId(3, 4) == RegionId(4, 3));
#ifndef NDEBUG
    // Setting only the second number breaks the rule that second implies first. str() asserts on
    // that, so the check runs only in debug builds.
    RegionId broken;
    broken.set_second(1);
    EXPECT_DEATH(broken.str(), "!sset \\|\\| fset");
#endif
}

// A suffix or prefix matches only at its own end of the string. An empty one always matches, and a
// needle longer than the haystack never does.
TEST(CommonText, StringAndPathHelpers) {
    EXPECT_TRUE(common::string_has_suffix("abab", "ab"));
    EXPECT_FALSE(common::string_has_suffix("ab", "abc"));
    EXPECT_TRUE(common::string_has_suffix("ab", ""));
    EXPECT_FALSE(common::string_has_suffix("abc", "ab"));
    EXPECT_TRUE(common::string_has_prefix("abc", ""));
    EXPECT_TRUE(common::string_has_prefix("abc", "ab"));
    EXPECT_FALSE(common::string_has_prefix("ab", "abc"));
    EXPECT_FALSE(common::string_has_prefix("xab", "ab"));

    // dirname cuts at the last separator of either kind. With no separator, or only a leading one,
    // it gives the empty string.
    EXPECT_EQ(common::dirname("a/b\\c"), "a/b");
    EXPECT_EQ(common::dirname("a\\b/c"), "a\\b");
    EXPECT_EQ(common::dirname("file"), "");
    EXPECT_EQ(common::dirname("/file"), "");

    // The pairs show the rules by example. A drive letter followed by a backslash makes the whole
    // path lowercase with every separator a backslash. The text before the first ":/" is dropped
    // only when it holds no separator. A bare "C:" is left as it is.
    const std::pair<const char *, const char *> paths[] = {
        {"C:\\Dir/Sub\\File.C", "c:\\dir\\sub\\file.c"},
        {"C:/Dir/File", "/Dir/File"},
        {"/a:/b", "/a:/b"},
        {"ab", "ab"},
        {"C:\\", "c:\\"},
        {"C:", "C:"},
        {"d\\x:/y", "d\\x:/y"},     // a backslash before the drive colon
        {"src:/a/b:/c", "/a/b:/c"}, // only the first ":/" counts
        {"", ""},
    };
    for (const auto &[in, out] : paths)
        EXPECT_EQ(common::canonise_abspath(in), out) << in;
}

// Each banner is a 72-character rule, the text and the rule again. Region banners use dashes and
// add "Region: ", and command banners use equals signs. Both write to standard output.
TEST(CommonText, Banners) {
    const std::string dashes(72, '-'), equals(72, '=');
    testing::internal::CaptureStdout();
    common::print_region_banner("DM1");
    common::print_command_banner("arch");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              dashes + "\nRegion: DM1\n" + dashes + "\n" + equals + "\narch\n" + equals + "\n");
}

// Every helper accepts a null array with count 0. sort_symbol_table still returns an array that
// the caller frees with delete[].
TEST(CommonSymbols, EmptyArrays) {
    EXPECT_EQ(common::find_symbol_by_name("x", nullptr, 0), nullptr);
    EXPECT_EQ(common::remove_useless_symbols(nullptr, 0), 0);
    asymbol **sorted = common::sort_symbol_table(nullptr, 0);
    delete[] sorted;
    EXPECT_EQ(common::SymbolIndex(nullptr, 0).find("x"), nullptr);
}

#ifdef SEXTANT_HAVE_ELFGEN

using veltro_test::BfdPtr;
using veltro_test::open_dsp;
using veltro_test::section;

// Copies the names of the first count symbols, in array order, so whole orderings compare in one
// assertion.
std::vector<std::string> names_of(asymbol **syms, long count) {
    std::vector<std::string> names;
    for (long i = 0; i < count; ++i)
        names.emplace_back(syms[i]->name);
    return names;
}

// Many symbols at one address: the tie-breaks of the address order, and the
// filter of useless symbols.  elfgen puts locals before globals; BFD marks
// section symbols as debugging symbols, so "dm" follows "loc".
constexpr const char *kSymbolsYaml = R"(
header: {flags: 0x205}
sections:
  - {name: dm, flags: [ALLOC, WRITE], addr: 0x100, words: [0, 0, 0, 0]}
  - {name: pm, flags: [ALLOC, EXECINSTR], addr: 0x100, words: [0]}
symbols:
  - {name: x, value: 0x100, type: OBJECT, section: dm}
  - {name: x.o, value: 0x100, binding: LOCAL, section: dm}
  - {name: gcc2_compiled., value: 0x100, binding: LOCAL, section: dm}
  - {name: f, value: 0x100, type: FUNC, section: dm}
  - {name: loc, value: 0x100, type: OBJECT, binding: LOCAL, section: dm}
  - {name: .dot, value: 0x100, section: dm}
  - {name: b, value: 0x100, section: dm}
  - {name: a, value: 0x100, section: dm}
  - {name: main.c, value: 0x100, type: FILE, binding: LOCAL, section: dm}
  - {name: dm, value: 0x100, type: SECTION, binding: LOCAL, section: dm}
  - {name: early, value: 0xff, section: dm}
  - {name: y, value: 0x100, section: pm}
  - {name: ext}
  - {name: cbuf, value: 4, size: 8, section: COMMON}
  - {name: late, value: 0x101, section: dm}
  - {name: dup, value: 0x102, binding: LOCAL, section: dm}
  - {name: dup, value: 0x103, section: dm}
)";

// The expected order puts the undefined ext first, then the common cbuf, then rising addresses. At
// 0x100 the function comes first, the dm symbols come before y from pm, and the section symbol and
// file-like locals come late.
TEST(CommonSymbols, LoadSortFilterAndFind) {
    BfdPtr b = open_dsp(kSymbolsYaml);
    ASSERT_TRUE(b);
    long count = 0;
    asymbol **syms = *common::slurp_symtab(b.get(), count);
    // Dereferencing the Expected gives the array, which this test frees with delete[].
    ASSERT_NE(syms, nullptr);
    ASSERT_EQ(count, 17);

    asymbol **sorted = common::sort_symbol_table(syms, count);
    EXPECT_EQ(
        names_of(sorted, count),
        (std::vector<std::string>{"ext", "cbuf", "early", "f", "a", "b", "x", ".dot", "loc", "dm",
                                  "x.o", "main.c", "gcc2_compiled.", "y", "late", "dup", "dup"}));
    // Only the new array is freed here. The filter below still sees the locals in file order, so
    // sorting does not reorder syms itself.
    delete[] sorted;

    // Lookup by name finds the first in array order: the local "dup".
    asymbol *dup = common::find_symbol_by_name("dup", syms, count);
    ASSERT_NE(dup, nullptr);
    EXPECT_TRUE(dup->flags & BSF_LOCAL);
    common::SymbolIndex index(syms, count);
    // The index agrees with the linear search on duplicates, and it matches whole names only, so
    // du finds nothing.
    EXPECT_EQ(index.find("dup"), dup);
    EXPECT_EQ(index.find("ext"), common::find_symbol_by_name("ext", syms, count));
    EXPECT_EQ(index.find("du"), nullptr);
    EXPECT_EQ(common::find_symbol_by_name("du", syms, count), nullptr);

    // The filter compacts syms in place and returns the new length. Here it drops ext, cbuf,
    // main.c and the section symbol dm: 17 - 4 = 13. Locals such as x.o and gcc2_compiled. are
    // kept.
    long kept = common::remove_useless_symbols(syms, count);
    EXPECT_EQ(names_of(syms, kept),
              (std::vector<std::string>{"x.o", "gcc2_compiled.", "loc", "dup", "x", "f", ".dot",
                                        "b", "a", "early", "y", "late", "dup"}));
    delete[] syms;
}

// A table that holds only section symbols filters down to zero entries.
TEST(CommonSymbols, OnlySectionSymbolsLeaveNothing) {
    BfdPtr b = open_dsp(R"(
sections: [{name: dm, flags: [ALLOC, WRITE], words: [0]}, {name: pm, flags: [ALLOC, EXECINSTR], words: [0]}]
symbols:
  - {name: dm, type: SECTION, binding: LOCAL, section: dm}
  - {name: pm, type: SECTION, binding: LOCAL, section: pm}
)");
    ASSERT_TRUE(b);
    long count = 0;
    asymbol **syms = *common::slurp_symtab(b.get(), count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(common::remove_useless_symbols(syms, count), 0);
    delete[] syms;
}

TEST(CommonSymbols, FilesWithoutSymbolTables) {
    BfdPtr b = open_dsp("sections: [{name: dm, flags: [ALLOC, WRITE], words: [0]}]\n");
    ASSERT_TRUE(b);
    // count starts at 5 to show that a file with no table sets it back to 0 and yields a null
    // array.
    long count = 5;
    EXPECT_EQ(*common::slurp_symtab(b.get(), count), nullptr);
    EXPECT_EQ(count, 0);

    // Sets the program name so that the captured warning has a fixed prefix.
    errors::program_name = "sextant";
    count = 5;
    testing::internal::CaptureStderr();
    // A missing dynamic table still returns a value, not an error. It only prints a warning naming
    // the file.
    EXPECT_EQ(*common::slurp_dynamic_symtab(b.get(), count), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sextant: " + std::string(bfd_get_filename(b.get())) + ": not a dynamic object\n");
    EXPECT_EQ(count, 0);
}

// Word geometry of code, Brevo code and data sections on each kind of
// architecture version.
TEST(CommonGeometry, SectionsOnEachArchitecture) {
    // The four fields follow the four calls checked below, in order.
    struct Expect {
        unsigned bpw, opb, opw, reported;
    };
    struct Case {
        const char *flags;
        Expect code, brevo, data;
    };
    // For the first two flag values, data sections report 4 octets per word while holding 3. From
    // 0x221 on, data words match the octet-addressed code.
    const Case cases[] = {
        // 24-bit data words stored in 4 octets; 32-bit code words.
        {"0x205", {1, 4, 4, 4}, {1, 4, 2, 2}, {1, 3, 3, 4}},
        {"0x20A", {1, 4, 4, 4}, {1, 4, 2, 2}, {1, 3, 3, 4}},
        // Octet-addressed code: 4 address units per word.
        {"0x214", {4, 1, 4, 4}, {4, 1, 2, 2}, {1, 3, 3, 4}},
        {"0x221", {4, 1, 4, 4}, {4, 1, 2, 2}, {4, 1, 4, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        BfdPtr b = open_dsp(std::string("header: {flags: ") + c.flags + R"(}
sections:
  - {name: code, flags: [ALLOC, EXECINSTR], addr: 0x80000000, words: [1]}
  - {name: brevo, flags: [ALLOC, EXECINSTR, BREVO], addr: 0x80001000, word_size: 2, words: [1, 2]}
  - {name: data, flags: [ALLOC, WRITE], addr: 0x100, words: [1]}
)");
        ASSERT_TRUE(b);
        bfd *f = b.get();
        const std::pair<const char *, Expect> rows[] = {
            {"code", c.code}, {"brevo", c.brevo}, {"data", c.data}};
        for (const auto &[name, e] : rows) {
            SCOPED_TRACE(name);
            asection *s = section(f, name);
            EXPECT_EQ(common::bytes_per_word(f, s), e.bpw);
            EXPECT_EQ(common::octets_per_byte(f, s), e.opb);
            EXPECT_EQ(common::octets_per_word(f, s), e.opw);
            EXPECT_EQ(common::reported_octets_per_word(f, s), e.reported);
        }
        // UNKNOWN gives the same answer as DATA.
        EXPECT_EQ(common::bytes_per_word(f, common::CODE), c.code.bpw);
        EXPECT_EQ(common::bytes_per_word(f, common::DATA), c.data.bpw);
        EXPECT_EQ(common::bytes_per_word(f, common::UNKNOWN), c.data.bpw);
        // A BREVO section counts as code like any other EXECINSTR section.
        EXPECT_TRUE(common::sec_is_code(section(f, "brevo")));
        EXPECT_FALSE(common::sec_is_code(section(f, "data")));
    }
}

TEST(CommonGeometry, AddressesAtTheVariantsWidth) {
    struct Case {
        const char *flags;
        uint32_t addr, filtered;
        const char *text;
    };
    // filter_addr keeps the variant's width: 16 bits for 0x205, so 0x12345 gives 0x2345, and 24
    // bits for 0x20A and 0x214. format_address prints uppercase hex padded to that width, so 0xabc
    // becomes 0x00000ABC.
    const Case cases[] = {
        {"0x205", 0x12345, 0x2345, "0x2345"}, // 16-bit
        {"0x205", 0x80001234, 0x1234, "0x1234"},
        {"0x20A", 0x80001234, 0x001234, "0x001234"}, // 24-bit
        {"0x214", 0xFFFFFFFF, 0xFFFFFF, "0xFFFFFF"},
        {"0x221", 0x80001234, 0x80001234, "0x80001234"}, // 32-bit
        {"0x221", 0xabc, 0xabc, "0x00000ABC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        BfdPtr b = open_dsp(std::string("header: {flags: ") + c.flags +
                            "}\nsections: [{name: d, flags: [ALLOC], words: [1]}]\n");
        ASSERT_TRUE(b);
        EXPECT_EQ(common::filter_addr(b.get(), c.addr), c.filtered);
        char buf[common::ADDRESS_BUFFER_SIZE];
        common::format_address(buf, c.addr, b.get());
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(CommonSections, MachineCodeAndBoundedContents) {
    BfdPtr b = open_dsp(R"(
header: {flags: 0x221}
sections:
  - {name: code, flags: [ALLOC, EXECINSTR], words: [0x11223344]}
  - {name: .bss, type: NOBITS, flags: [ALLOC, WRITE, EXECINSTR], size: 0xF0000000}
  - {name: empty, flags: [ALLOC]}
)");
    ASSERT_TRUE(b);
    bfd *f = b.get();
    // The NOBITS .bss counts as code because of its flag, yet it holds no machine code.
    EXPECT_TRUE(common::sec_has_machine_code(section(f, "code")));
    EXPECT_FALSE(common::sec_has_machine_code(section(f, ".bss")));
    EXPECT_TRUE(common::sec_is_code(section(f, ".bss")));

    // out starts with junk to show that a read replaces its contents instead of appending.
    std::vector<unsigned char> out{9, 9};
    EXPECT_TRUE(common::read_section_contents(f, section(f, "code"), out));
    EXPECT_EQ(out, (std::vector<unsigned char>{0x11, 0x22, 0x33, 0x44})); // big-endian file
    // The NOBITS section, with its huge nominal size, and a null section both report false. The
    // NOBITS read also leaves out empty.
    EXPECT_FALSE(common::read_section_contents(f, section(f, ".bss"), out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(common::read_section_contents(f, nullptr, out));
#ifndef NDEBUG
    // Only debug builds check for a null section.
    EXPECT_DEATH(common::sec_is_code(nullptr), "sec != 0");
#endif
}

// A symbol whose section index names no section still belongs to some section
// object, so the order and the filter never dereference nothing.
TEST(CommonSymbols, SymbolInAMissingSection) {
    // Index 0x99 names no section, and 0xff00 falls in the reserved range. Both symbols still get
    // a section object.
    BfdPtr b = open_dsp(R"(
sections: [{name: dm, flags: [ALLOC, WRITE], addr: 0x10, words: [0]}]
symbols:
  - {name: lost, value: 0x10, section: 0x99}
  - {name: reserved, value: 0x10, section: 0xff00}
  - {name: kept, value: 0x10, section: dm}
)");
    ASSERT_TRUE(b);
    long count = 0;
    asymbol **syms = *common::slurp_symtab(b.get(), count);
    ASSERT_EQ(count, 3);
    for (long i = 0; i < count; ++i)
        EXPECT_NE(syms[i]->section, nullptr) << syms[i]->name;
    asymbol **sorted = common::sort_symbol_table(syms, count);
    // Only kept is pinned in the order. The filter result is only bounded, from 1 to 3, since kept
    // must survive.
    EXPECT_EQ(sorted[0]->name, std::string("kept")); // file sections before BFD's own
    delete[] sorted;
    long kept = common::remove_useless_symbols(syms, count);
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept, 3);
    delete[] syms;
}

#endif // SEXTANT_HAVE_ELFGEN

} // namespace

} // namespace sextant
