// Nearest-line lookups with the cut-down symbol tables must answer exactly as
// the ELF layer does with the whole table, in both places where it searches
// the table: for an address without line information, and for the function
// name of a line that no DWARF subprogram covers.  The fixture has file
// symbols before locals and globals, hidden zero-size labels that the search
// skips, ties at one address, sized functions whose range the ELF layer
// caches between lookups.
#ifdef SEXTANT_HAVE_ELFGEN

#include "map/support/source_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "veltro_fixture.h"

namespace {

using veltro_test::open_dsp;
using veltro_test::open_path;
using veltro_test::recognise;

const char *const fixture = R"(
header: {flags: 0x205}
sections:
  - {name: "pm|1", flags: [ALLOC, EXECINSTR], addr: 0x100, words: [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}
  - {name: "dm|2", flags: [ALLOC, WRITE], addr: 0x10, word_size: 3, words: [0,0,0,0,0,0,0,0]}
  - {name: dm2, flags: [ALLOC, WRITE], addr: 0x40, word_size: 3, words: [0,0,0,0]}
symbols:
  - {name: g0, value: 0x11, section: "dm|2"}
  - {name: a.s, type: FILE, binding: LOCAL, section: ABS}
  - {name: l1, value: 0x12, binding: LOCAL, section: "dm|2"}
  - {name: h1, value: 0x14, binding: LOCAL, other: 2, section: "dm|2"}
  - {name: h1b, value: 0x15, binding: LOCAL, other: 2, section: "dm|2"}
  - {name: b.s, type: FILE, binding: LOCAL, section: ABS}
  - {name: l2, value: 0x10c, binding: LOCAL, section: "pm|1"}
  - {name: h2, value: 0x10e, binding: LOCAL, other: 2, section: "pm|1"}
  - {name: ls, value: 0x109, size: 2, type: FUNC, binding: LOCAL, section: "pm|1"}
  - {name: o1, value: 0x10, type: OBJECT, binding: LOCAL, section: "dm|2"}
  - {name: l3, value: 0x17, binding: LOCAL, section: "dm|2"}
  - {name: g1, value: 0x100, size: 2, type: FUNC, section: "pm|1"}
  - {name: g2, value: 0x16, section: "dm|2"}
  - {name: gt, value: 0x16, section: "dm|2"}
  - {name: gz, value: 0x104, type: FUNC, section: "pm|1"}
  - {name: gs, value: 0x104, size: 6, type: FUNC, section: "pm|1"}
  - {name: o2, value: 0x40, type: OBJECT, section: dm2}
dwarf:
  units:
    - name: main.c
      comp_dir: /src
      files: [main.c]
      subprograms:
        - {name: g1, low_pc: 0x100, high_pc: 0x102, decl_file: 1, decl_line: 2}
      lines:
        - {address: 0x100, file: 1, line: 2}
        - {address: 0x102, end_sequence: true}
        - {address: 0x104, line: 7}
        - {address: 0x10c, line: 9}
        - {address: 0x110, end_sequence: true}
)";

struct Result {
    bool found;
    std::string file, function;
    unsigned line;
    bool operator==(const Result &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Result &r) {
    return os << (r.found ? "found " : "none ") << r.file << "[" << r.function << "]:" << r.line;
}

// The same answer as SourceLookup::find gives, from the whole table.
Result reference(bfd *abfd, asection *sec, asymbol **all, bfd_vma offset) {
    const char *file = nullptr, *function = nullptr;
    unsigned line = 0;
    Result r{bfd_find_nearest_line(abfd, sec, all, offset, &file, &function, &line), "", "", 0};
    if (r.found) {
        r.file = file ? Common::canonise_abspath(file) : "";
        r.function = file && function ? function : "";
        r.line = line;
    }
    return r;
}

TEST(SourceLookup, CutDownTablesAnswerAsTheWholeTable) {
    std::string path = veltro_test::build_file(fixture);
    veltro_test::BfdPtr mine = open_path(path), ref = open_path(path);
    ASSERT_TRUE(mine && recognise(mine.get()) && ref && recognise(ref.get()));
    long n_mine = 0, n_ref = 0;
    asymbol **syms_mine = *Common::slurp_symtab(mine.get(), n_mine);
    asymbol **syms_ref = *Common::slurp_symtab(ref.get(), n_ref);
    ASSERT_EQ(n_mine, n_ref);

    // Every offset of every section, in order and then shuffled: the ELF
    // layer remembers the last function found, so order matters.
    struct Query {
        const char *section;
        bfd_vma offset;
    };
    std::vector<Query> queries;
    for (const char *name : {"pm|1", "dm|2", "dm2"})
        for (bfd_vma off = 0; off < 20; ++off)
            queries.push_back({name, off});
    std::vector<Query> shuffled = queries;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));

    int found_with_file = 0, found_without_file = 0, not_found = 0, named_from_symbols = 0;
    for (const std::vector<Query> *pass : {&queries, &shuffled}) {
        SourceLookup lookup(mine.get(), syms_mine, n_mine);
        for (const Query &q : *pass) {
            SCOPED_TRACE(testing::Message() << q.section << "+" << q.offset);
            Common::source_location loc;
            Result got{lookup.find(bfd_get_section_by_name(mine.get(), q.section), q.offset, loc),
                       loc.filename, loc.functionname, loc.line};
            Result want = reference(ref.get(), bfd_get_section_by_name(ref.get(), q.section),
                                    syms_ref, q.offset);
            EXPECT_EQ(got, want);
            EXPECT_EQ(loc.unknown, !got.found);
            (want.found ? (want.file.empty() ? found_without_file : found_with_file) : not_found)++;
            named_from_symbols += want.line != 0 && want.function != "g1";
        }
    }
    // The fixture reaches every kind of answer.
    EXPECT_GT(found_with_file, 0);
    EXPECT_GT(found_without_file, 0);
    EXPECT_GT(not_found, 0);
    EXPECT_GT(named_from_symbols, 0);
    delete[] syms_mine;
    delete[] syms_ref;
}

TEST(SourceLookup, AnswersFromDwarfRepeatably) {
    veltro_test::BfdPtr b = open_dsp(fixture);
    long n = 0;
    asymbol **syms = *Common::slurp_symtab(b.get(), n);
    SourceLookup lookup(b.get(), syms, n);
    asection *pm = veltro_test::section(b.get(), "pm|1");
    Common::source_location loc, again;
    ASSERT_TRUE(lookup.find(pm, 1, loc));
    EXPECT_EQ(loc.filename, "/src/main.c");
    EXPECT_EQ(loc.functionname, "g1");
    EXPECT_EQ(loc.line, 2u);
    ASSERT_TRUE(lookup.find(pm, 1, again));
    EXPECT_EQ(again, loc);
    // Nothing found leaves the location as it was.
    Common::source_location untouched;
    untouched.filename = "keep";
    EXPECT_FALSE(lookup.find(veltro_test::section(b.get(), "dm2"), 0, untouched));
    EXPECT_EQ(untouched.filename, "keep");
    delete[] syms;
}

} // namespace

#endif
