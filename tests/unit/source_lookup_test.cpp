// Nearest-line lookups with the cut-down symbol tables must answer exactly as
// the ELF layer does with the whole table, in both places where it searches
// the table: for an address without line information, and for the function
// name of a line that no DWARF subprogram covers.  The fixture has file
// symbols before locals and globals, hidden zero-size labels that the search
// skips, ties at one address, sized functions whose range the ELF layer
// caches between lookups.
#ifdef SEXTANT_HAVE_ELFGEN

#include "map/support/source_lookup.h"

#include "image/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "veltro_fixture.h"
#include "base/text.h"

namespace sextant {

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
        r.file = file ? common::canonise_abspath(file) : "";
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
    asymbol **syms_mine = *common::slurp_symtab(mine.get(), n_mine);
    asymbol **syms_ref = *common::slurp_symtab(ref.get(), n_ref);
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
            common::SourceLocation loc;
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
    asymbol **syms = *common::slurp_symtab(b.get(), n);
    SourceLookup lookup(b.get(), syms, n);
    asection *pm = veltro_test::section(b.get(), "pm|1");
    common::SourceLocation loc, again;
    ASSERT_TRUE(lookup.find(pm, 1, loc));
    EXPECT_EQ(loc.filename, "/src/main.c");
    EXPECT_EQ(loc.functionname, "g1");
    EXPECT_EQ(loc.line, 2u);
    ASSERT_TRUE(lookup.find(pm, 1, again));
    EXPECT_EQ(again, loc);
    // Nothing found leaves the location as it was.
    common::SourceLocation untouched;
    untouched.filename = "keep";
    EXPECT_FALSE(lookup.find(veltro_test::section(b.get(), "dm2"), 0, untouched));
    EXPECT_EQ(untouched.filename, "keep");
    delete[] syms;
}

// A listing's lookups on handles of their own, opened again as often as
// allowed (every lookup), must answer as one handle never closed.  In pm|1
// only g1 (0x100) and tail (0x114) have lines; the rest is answered from the
// symbol table.  `outer` (0x104, 12 units) comes after `inner` (0x108) in
// table order, so a lookup at 0x104 leaves the ELF layer remembering `outer`
// up to 0x110, and it answers 0x108..0x10f with `outer`, where a search on a
// fresh handle finds `inner` at 0x108..0x109: a new handle must wait until
// 0x110.  `nosize` has no size, which the ELF layer takes as one unit.
const char *const partly_described = R"(
header: {flags: 0x205}
sections:
  - {name: "pm|1", flags: [ALLOC, EXECINSTR], addr: 0x100, words: [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}
symbols:
  - {name: a.s, type: FILE, binding: LOCAL, section: ABS}
  - {name: inner, value: 0x108, size: 2, type: FUNC, section: "pm|1"}
  - {name: outer, value: 0x104, size: 12, type: FUNC, section: "pm|1"}
  - {name: g1, value: 0x100, size: 2, type: FUNC, section: "pm|1"}
  - {name: nosize, value: 0x111, type: FUNC, section: "pm|1"}
  - {name: tail, value: 0x114, size: 4, type: FUNC, section: "pm|1"}
dwarf:
  units:
    - name: head.c
      comp_dir: /app
      files: [head.c]
      lines: [{address: 0x100, file: 1, line: 3}, {address: 0x102, end_sequence: true}]
      subprograms: [{name: g1, low_pc: 0x100, high_pc: 0x102, decl_file: 1, decl_line: 3}]
    - name: tail.c
      comp_dir: /app
      files: [tail.c]
      lines: [{address: 0x114, file: 1, line: 5}, {address: 0x116, line: 6},
              {address: 0x118, end_sequence: true}]
)";

TEST(SourceLookup, HandlesOpenedAgainAnswerAsOneNeverClosed) {
    const std::string path = veltro_test::build_file(partly_described);
    veltro_test::BfdPtr mine = open_path(path);
    ASSERT_TRUE(mine && recognise(mine.get()));
    long n = 0;
    asymbol **syms = *common::slurp_symtab(mine.get(), n);
    asection *pm = bfd_get_section_by_name(mine.get(), "pm|1");

    std::vector<bfd_vma> in_order(0x20);
    std::iota(in_order.begin(), in_order.end(), 0);
    std::vector<bfd_vma> shuffled = in_order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    // In address order handles are opened again; out of order the lookups
    // stay on the handle they have (a remembered function could answer).
    struct Case {
        const char *name;
        const std::vector<bfd_vma> &offsets;
    };
    for (const Case &c : {Case{"in order", in_order}, Case{"shuffled", shuffled}}) {
        // The oracle: BFD with the whole table, one handle for the pass.
        veltro_test::BfdPtr oracle = open_path(path);
        ASSERT_TRUE(oracle && recognise(oracle.get()));
        long m = 0;
        std::unique_ptr<asymbol *[]> all(*common::slurp_symtab(oracle.get(), m));
        ASSERT_EQ(m, n);
        asection *oracle_pm = bfd_get_section_by_name(oracle.get(), "pm|1");
        NearestLine lines(mine.get(), syms, n, 1);
        int from_symbols = 0;
        for (bfd_vma off : c.offsets) {
            SCOPED_TRACE(testing::Message() << c.name << " +" << off);
            const char *file = nullptr, *function = nullptr;
            unsigned line = 0;
            Result got{lines.find(pm, off, &file, &function, &line), "", "", 0};
            if (got.found)
                got = {true, file ? file : "", function ? function : "", line};
            file = function = nullptr;
            line = 0;
            Result want{bfd_find_nearest_line(oracle.get(), oracle_pm, all.get(), off, &file,
                                              &function, &line),
                        "", "", 0};
            if (want.found)
                want = {true, file ? file : "", function ? function : "", line};
            EXPECT_EQ(got, want);
            from_symbols += want.found && want.line == 0 && !want.function.empty();
        }
        EXPECT_GT(from_symbols, 8) << c.name;
        // In order, by hand from the symbols (offsets from 0x100): a handle
        // at every lookup but those inside an extent begun below them, g1's
        // 1, outer's 5..0xf (inner's lies within), tail's 0x15..0x17; so at
        // 0, 2..4, 0x10..0x14 and 0x18..0x1f.  Shuffled: the first only.
        EXPECT_EQ(lines.handles_opened(), c.name == std::string("in order") ? 17u : 1u);
    }
    delete[] syms;
}


// Random images shaped like compiler output: code and data at overlapping
// numeric addresses, several compile units with their own directories and
// same-named files, variables described for some data symbols and not for
// others, locals and globals at one address, constants whose values equal
// addresses, DWARF 2 to 5 in both byte orders, and relocatable objects whose
// DWARF addresses are relocated against two code sections at 0.  Every
// symbol's location, asked in three orders, must equal BFD's answer with the
// whole table on a handle that has answered nothing before (so the oracle's
// own caches cannot depend on the order either).
elfgen::ElfFile random_image(std::mt19937 &rng) {
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    elfgen::ElfFile f;
    f.big_endian = pick(2);
    const bool rel = pick(4) == 0;
    if (rel)
        f.type = elfgen::elf::ET_REL;
    f.flags = 0x200 | (pick(2) ? 0x05 : 0x02);
    f.dwarf.emplace();
    f.dwarf->version = 2 + pick(4);

    struct Sec {
        std::string name;
        bool code;
        uint64_t addr, size;
    };
    std::vector<Sec> secs;
    const unsigned ncode = 1 + pick(2), ndata = 1 + pick(3);
    for (unsigned i = 0; i < ncode; ++i)
        secs.push_back({"pm|" + std::to_string(i + 1), true, rel ? 0 : 0x100 + 0x10 * pick(4),
                        8 + 4 * pick(4)});
    for (unsigned i = 0; i < ndata; ++i)
        secs.push_back({"dm|" + std::to_string(i + 1), false, rel ? 0 : 0x100 + 0x8 * pick(6),
                        4 + 4 * pick(4)});
    for (const Sec &s : secs)
        f.sections.push_back({.name = s.name,
                              .flags = s.code ? elfgen::elf::SHF_ALLOC | elfgen::elf::SHF_EXECINSTR
                                              : elfgen::elf::SHF_ALLOC | elfgen::elf::SHF_WRITE,
                              .addr = s.addr,
                              .content = elfgen::Bytes(s.size * 4, 0)});

    const unsigned nunits = 1 + pick(3);
    for (unsigned u = 0; u < nunits; ++u) {
        elfgen::CompileUnit cu;
        cu.name = "u" + std::to_string(u) + ".c";
        cu.comp_dir = "/proj/d" + std::to_string(u);
        cu.include_dirs = {"/proj/common"};
        // Same-named files in different directories across and within units.
        cu.files = {{cu.name, 0}, {"main.c", 0}, {"main.c", 1}};
        f.dwarf->units.push_back(std::move(cu));
    }
    // Each code section's words in runs, each run a sequence of one unit.
    for (const Sec &s : secs) {
        if (!s.code)
            continue;
        for (uint64_t at = 0; at < s.size;) {
            const uint64_t len = std::min<uint64_t>(s.size - at, 2 + pick(6));
            elfgen::CompileUnit &cu = f.dwarf->units[pick(nunits)];
            const uint64_t base = s.addr + at;
            if (pick(5)) {
                for (uint64_t k = 0; k < len; k += 1 + pick(3))
                    cu.rows.push_back({.address = base + k,
                                       .file = 1 + pick(3),
                                       .line = 1 + pick(40),
                                       .section = k == 0 && rel ? s.name : ""});
                cu.rows.push_back({.address = base + len, .end_sequence = true});
                if (pick(2))
                    cu.subprograms.push_back({.name = "fn" + std::to_string(base) + s.name,
                                              .low_pc = base,
                                              .high_pc = base + len,
                                              .decl_file = 1 + pick(3),
                                              .decl_line = 1 + pick(40),
                                              .section = rel ? s.name : ""});
            }
            f.symbols.push_back({.name = "f" + std::to_string(f.symbols.size()),
                                 .value = base,
                                 .size = pick(2) ? len : 0,
                                 .type = pick(3) ? elfgen::elf::STT_FUNC : elfgen::elf::STT_NOTYPE,
                                 .binding = pick(3) ? elfgen::elf::STB_GLOBAL : elfgen::elf::STB_LOCAL,
                                 .section = s.name});
            at += len;
        }
    }
    // Data symbols, some sharing an address, half of them described (in one
    // image in three none is: no variable to find at all).
    const bool describe = pick(3) != 0;
    for (const Sec &s : secs) {
        if (s.code)
            continue;
        for (uint64_t at = 0; at < s.size; at += 1 + pick(3)) {
            const unsigned n = pick(4) == 0 ? 2 : 1;
            for (unsigned k = 0; k < n; ++k) {
                const std::string name = "v" + std::to_string(f.symbols.size());
                const uint8_t bindings[] = {elfgen::elf::STB_GLOBAL, elfgen::elf::STB_LOCAL,
                                            elfgen::elf::STB_WEAK};
                f.symbols.push_back(
                    {.name = name,
                     .value = s.addr + at,
                     .type = pick(4) ? elfgen::elf::STT_OBJECT : elfgen::elf::STT_NOTYPE,
                     .binding = bindings[pick(3)],
                     .section = s.name});
                if (describe && pick(2))
                    f.dwarf->units[pick(nunits)].variables.push_back(
                        {.name = name,
                         .address = s.addr + at,
                         .decl_file = 1 + pick(3),
                         .decl_line = 1 + pick(60),
                         .external = f.symbols.back().binding != elfgen::elf::STB_LOCAL,
                         .section = rel ? s.name : ""});
            }
        }
    }
    // Constants at numbers that are also addresses, and a file symbol.
    for (unsigned k = pick(3); k > 0; --k)
        f.symbols.push_back({.name = "K" + std::to_string(k),
                             .value = secs[pick(secs.size())].addr + pick(4),
                             .section = "ABS"});
    if (pick(2))
        f.symbols.insert(f.symbols.begin(), {.name = "x.s",
                                             .type = elfgen::elf::STT_FILE,
                                             .binding = elfgen::elf::STB_LOCAL,
                                             .section = "ABS"});
    std::shuffle(f.symbols.begin(), f.symbols.end(), rng);
    return f;
}

TEST(SourceLookup, EveryAnswerEqualsTheWholeTableOnGeneratedImages) {
    std::mt19937 rng(20261213);
    int data_located = 0, data_unlocated = 0, images = 0;
    for (int round = 0; round < 200; ++round) {
        elfgen::ElfFile f = random_image(rng);
        elfgen::Bytes bytes;
        std::string error;
        ASSERT_TRUE(elfgen::write_elf(f, bytes, error)) << error;
        const std::string path = testing::TempDir() + "lookup_diff_" + std::to_string(getpid());
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        veltro_test::BfdPtr mine = open_path(path);
        ASSERT_TRUE(mine && recognise(mine.get())) << "round " << round;
        long n = 0;
        asymbol **syms = *common::slurp_symtab(mine.get(), n);

        // The oracle: a fresh handle per symbol, the whole table.
        std::vector<Result> want;
        for (long i = 0; i < n; ++i) {
            veltro_test::BfdPtr ref = open_path(path);
            ASSERT_TRUE(ref && recognise(ref.get()));
            long m = 0;
            asymbol **all = *common::slurp_symtab(ref.get(), m);
            ASSERT_EQ(m, n);
            asection *sec = bfd_get_section_by_name(ref.get(), syms[i]->section->name);
            if (sec == nullptr) // *ABS*, *UND*: not listed by name
                sec = all[i]->section;
            want.push_back(reference(ref.get(), sec, all, all[i]->value));
            delete[] all;
        }

        std::vector<long> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        for (int pass = 0; pass < 3; ++pass) {
            if (pass == 1)
                std::reverse(order.begin(), order.end());
            if (pass == 2)
                std::shuffle(order.begin(), order.end(), rng);
            SourceLookup lookup(mine.get(), syms, n);
            for (long i : order) {
                const asymbol *sym = syms[i];
                common::SourceLocation loc;
                Result got{lookup.find(sym->section, sym->value, loc), loc.filename,
                           loc.functionname, loc.line};
                EXPECT_EQ(got, want[static_cast<size_t>(i)])
                    << "round " << round << " pass " << pass << " symbol " << sym->name;
                if (pass == 0 && !(sym->section->flags & SEC_CODE) &&
                    !bfd_is_abs_section(sym->section))
                    (want[static_cast<size_t>(i)].found ? data_located : data_unlocated)++;
            }
        }
        delete[] syms;
        ++images;
    }
    // The images reach both kinds of answer for data symbols.
    EXPECT_GT(data_located, 100);
    EXPECT_GT(data_unlocated, 100);
    EXPECT_EQ(images, 200);
}

} // namespace

} // namespace sextant

#endif
