// The compact symbol table against two independent readers: BFD's canonical
// table of the same file (entry i of one is entry i of the other: name,
// value, section, flags) and `readelf -sW` (names, sizes, raw values,
// binding, type and section index as the file stores them).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image/compact_symbols.h"
#include "image/symbols.h"
#include "tests/unit/veltro_fixture.h"

#ifdef SEXTANT_HAVE_ELFGEN

namespace sextant {

namespace {

using veltro_test::BfdPtr;

// Every kind of symbol the reader must tell apart: sections with and without
// a start address of 0 (an executable's values become section-relative),
// section and file symbols, functions and objects, local, global and weak
// bindings, absolute, common and undefined symbols, a TLS type, an index
// into a section header BFD makes no section of (the symbol table itself:
// BFD calls it absolute) and a reserved index.
constexpr const char *kKinds = R"(
sections:
  - {name: "code|1", flags: [ALLOC, EXECINSTR], addr: 0x40, words: [1, 2, 3, 4]}
  - {name: "dm|1", flags: [ALLOC, WRITE], addr: 0x100, word_size: 3, words: [1, 2]}
  - {name: "dm|2", type: NOBITS, flags: [ALLOC, WRITE], addr: 0, size: 8}
symbols:
  - {name: f.c, type: FILE, binding: LOCAL, section: ABS}
  - {name: "", type: SECTION, binding: LOCAL, section: "code|1", value: 0x40}
  - {name: main, value: 0x42, size: 2, type: FUNC, section: "code|1"}
  - {name: x, value: 0x101, size: 1, type: OBJECT, binding: LOCAL, section: "dm|1"}
  - {name: y, value: 0x4, size: 4, type: OBJECT, binding: WEAK, section: "dm|2"}
  - {name: "$dm.__Size", value: 100, section: ABS}
  - {name: buf, value: 4, size: 16, section: COMMON}
  - {name: t, value: 0, size: 3, type: TLS, section: "dm|2"}
  - {name: ext}
  - {name: odd, value: 7, section: 0xff05}
  - {name: unmade, value: 9, section: 4}
)";

struct Case {
    const char *what;
    std::string yaml;
};

std::vector<Case> cases() {
    std::string object = kKinds;
    object = "header: {type: REL}\n" + object;
    return {
        {"executable", kKinds},
        {"relocatable object", object},
        {"little-endian executable", "header: {data: little}\n" + std::string(kKinds)},
        {"no symbols", "sections:\n  - {name: \"dm|1\", flags: [ALLOC], words: [1]}\n"},
        // Bad name offsets: the table is BFD's, names and messages included.
        {"bad string offset",
         std::string(kKinds) + "override:\n  symbols: [{symbol: x, st_name: 99999}]\n"},
    };
}

// One line of `readelf -sW`: Num Value Size Type Bind Vis Ndx Name.
struct ElfSym {
    uint32_t value = 0, size = 0;
    std::string type, bind, ndx, name;
};

std::map<unsigned, ElfSym> readelf_symbols(const std::string &path) {
    std::map<unsigned, ElfSym> out;
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(("readelf -sW " + path).c_str(), "r"), pclose);
    if (!p)
        return out;
    char line[4096];
    while (fgets(line, sizeof line, p.get())) {
        std::istringstream in(line);
        std::string num, vis;
        ElfSym s;
        if (!(in >> num) || !isdigit(static_cast<unsigned char>(num[0])) || num.back() != ':')
            continue;
        in >> std::hex >> s.value >> std::dec;
        std::string size;
        in >> size >> s.type >> s.bind >> vis >> s.ndx;
        s.size = static_cast<uint32_t>(std::stoul(size, nullptr, 0));
        std::getline(in >> std::ws, s.name);
        out[static_cast<unsigned>(std::stoul(num))] = s;
    }
    return out;
}

// BFD's table of a file; count is -1 where BFD cannot read it.
struct BfdTable {
    long count = -1;
    std::unique_ptr<asymbol *[]> syms;
};

BfdTable bfd_table(bfd *abfd) {
    BfdTable t;
    long count = 0;
    Expected<asymbol **> syms = common::slurp_symtab(abfd, count);
    if (syms) {
        t.syms.reset(*syms);
        t.count = count;
    }
    return t;
}

// One entry of ours against BFD's.
void expect_entry(const asymbol *want, const CompactSymbol &got, const char *name,
                  const asection *section, bfd_vma address) {
    SCOPED_TRACE(want->name);
    EXPECT_STREQ(name, want->name);
    EXPECT_EQ(got.value, want->value);
    EXPECT_EQ(section, want->section);
    EXPECT_EQ(got.flags, want->flags);
    EXPECT_EQ(address, bfd_asymbol_value(want));
}

TEST(CompactSymbols, AgreesWithBfdsTableEntryByEntry) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        BfdPtr b = veltro_test::open_path(veltro_test::build_file(c.yaml));
        ASSERT_TRUE(b && veltro_test::recognise(b.get()));
        Expected<CompactSymbols> table = CompactSymbols::read(b.get());
        ASSERT_TRUE(table);
        const BfdTable want = bfd_table(b.get());
        ASSERT_GE(want.count, 0);
        ASSERT_EQ(table->size(), static_cast<size_t>(want.count));
        for (long i = 0; i < want.count; ++i) {
            const CompactSymbol &got = (*table)[static_cast<size_t>(i)];
            expect_entry(want.syms[i], got, table->name(got), table->section(got),
                         table->address(got));
        }
    }
}

// The walk hands over the table BFD gives, in order and without gaps, over
// the same files plus one of several pieces whose string table holds a name
// longer than the window names are read through.  Names read one at a time
// answer as BFD's table does too, in an order no window serves by itself:
// by position from both ends of the table at once, and by name offset
// backwards.  A name read by position stays valid over the next three reads.
TEST(CompactSymbolWalk, AgreesWithBfdsTableEntryByEntry) {
    std::vector<Case> all = cases();
    std::string many = "sections:\n  - {name: \"dm|1\", flags: [ALLOC, WRITE], words: [1]}\n"
                       "symbols:\n";
    for (int i = 0; i < 9000; ++i)
        many += "  - {name: v" + std::to_string(i) +
                ", section: \"dm|1\", value: " + std::to_string(i % 2) + "}\n";
    many += "  - {name: " + std::string(100000, 'n') + ", section: \"dm|1\"}\n";
    all.push_back({"several pieces, a long name", many});
    // A file of its own is read by position through a descriptor of the
    // walk's; an archive member through BFD: both must give BFD's names.
    auto check = [](bfd *abfd) {
        Expected<CompactSymbolWalk> walk = CompactSymbolWalk::open(abfd);
        ASSERT_TRUE(walk);
        const BfdTable want = bfd_table(abfd);
        ASSERT_GE(want.count, 0);
        const long count = want.count;
        EXPECT_EQ(walk->size(), static_cast<size_t>(count));
        // The names read whole answer every entry's name offset with BFD's name.
        Expected<CompactSymbols> names = walk->names();
        ASSERT_TRUE(names);
        size_t seen = 0, pieces = 0;
        std::vector<uint32_t> offsets;
        const Status walked = walk->walk([&](const CompactSymbolPiece &piece) {
            EXPECT_EQ(piece.first, seen);
            ++pieces;
            for (const CompactSymbol &got : piece.symbols) {
                if (seen >= static_cast<size_t>(count))
                    return Status(Error::format("more symbols than BFD's"));
                offsets.push_back(got.name);
                EXPECT_STREQ(names->name(got), bfd_asymbol_name(want.syms[seen]));
                expect_entry(want.syms[seen++], got, piece.name(got), walk->section(got),
                             walk->address(got));
            }
            return Status{};
        });
        EXPECT_TRUE(walked);
        EXPECT_EQ(seen, static_cast<size_t>(count));
        // 9,001 symbols after the null one: pieces of 4,096.
        if (count > 9000) {
            EXPECT_EQ(pieces, 3u);
        }
        const size_t n = offsets.size();
        std::vector<const char *> last;
        auto nth = [n](size_t k) { return k % 2 ? n - 1 - k / 2 : k / 2; };
        for (size_t k = 0; k < n; ++k) {
            const char *name = walk->symbol_name(nth(k));
            ASSERT_NE(name, nullptr);
            last.push_back(name);
            if (last.size() > 4)
                last.erase(last.begin());
            for (size_t j = 0; j < last.size(); ++j) {
                const size_t at = nth(k + 1 - last.size() + j);
                ASSERT_STREQ(last[j], bfd_asymbol_name(want.syms[at])) << at;
            }
        }
        for (size_t i = n; i-- > 0;)
            ASSERT_STREQ(walk->name_at(offsets[i]), bfd_asymbol_name(want.syms[i])) << i;
        // Names are read in blocks of 4 and 16 KiB of the string table: the
        // large table has names that run across both kinds of edge, which
        // the checks above read whole.
        if (count > 9000) {
            auto crosses = [&](uint32_t edge) {
                for (size_t i = 0; i < n; ++i) {
                    const uint64_t end =
                        uint64_t{offsets[i]} + strlen(bfd_asymbol_name(want.syms[i]));
                    if (offsets[i] / edge != end / edge)
                        return true;
                }
                return false;
            };
            EXPECT_TRUE(crosses(4096));
            EXPECT_TRUE(crosses(16384));
        }
        EXPECT_FALSE(walk->failed());
        EXPECT_EQ(walk->symbol_name(n), nullptr); // past the table
        // A visitor's error ends the walk and is what the walk returns.
        if (count > 0) {
            size_t calls = 0;
            const Status stopped = walk->walk([&](const CompactSymbolPiece &) {
                ++calls;
                return Status(Error::format("stop"));
            });
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error().text(), "stop");
            EXPECT_EQ(calls, 1u);
        }
    };
    for (const Case &c : all) {
        SCOPED_TRACE(c.what);
        const std::string path = veltro_test::build_file(c.yaml);
        {
            SCOPED_TRACE("a file");
            BfdPtr b = veltro_test::open_path(path);
            ASSERT_TRUE(b && veltro_test::recognise(b.get()));
            check(b.get());
        }
        SCOPED_TRACE("an archive member");
        const std::string archive = path + ".a";
        ASSERT_EQ(std::system(("ar rc " + archive + " " + path).c_str()), 0);
        BfdPtr a = veltro_test::open_path(archive);
        ASSERT_TRUE(a && bfd_check_format(a.get(), bfd_archive));
        bfd *member = bfd_openr_next_archived_file(a.get(), nullptr);
        ASSERT_NE(member, nullptr);
        ASSERT_TRUE(veltro_test::recognise(member));
        check(member);
        veltro_release(member); // the archive's closing closes its member
    }
}

TEST(CompactSymbols, AgreesWithReadelf) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = veltro_test::build_file(c.yaml);
        BfdPtr b = veltro_test::open_path(path);
        ASSERT_TRUE(b && veltro_test::recognise(b.get()));
        Expected<CompactSymbols> table = CompactSymbols::read(b.get());
        ASSERT_TRUE(table);
        const std::map<unsigned, ElfSym> elf = readelf_symbols(path);
        // readelf lists the null symbol as number 0; the table starts at 1.
        ASSERT_EQ(elf.size(), table->size() == 0 && elf.empty() ? 0 : table->size() + 1);
        const bool linked = (b->flags & EXEC_P) != 0;
        for (size_t i = 0; i < table->size(); ++i) {
            const ElfSym &e = elf.at(static_cast<unsigned>(i + 1));
            const CompactSymbol &s = (*table)[i];
            SCOPED_TRACE(e.name);
            EXPECT_EQ(s.size, e.size);
            if (e.type != "SECTION" && c.what != std::string("bad string offset")) {
                EXPECT_EQ(table->name(s), e.name);
            }
            // Binding and type as BFD's flags say them.
            const std::map<std::string, flagword> bind = {
                {"LOCAL", BSF_LOCAL}, {"GLOBAL", BSF_GLOBAL}, {"WEAK", BSF_WEAK}};
            if (e.ndx != "UND" && e.ndx != "COM") {
                EXPECT_EQ(s.flags & (BSF_LOCAL | BSF_GLOBAL | BSF_WEAK), bind.at(e.bind));
            }
            const std::map<std::string, flagword> type = {
                {"NOTYPE", 0},
                {"FUNC", BSF_FUNCTION},
                {"OBJECT", BSF_OBJECT},
                {"TLS", BSF_THREAD_LOCAL},
                {"FILE", BSF_FILE | BSF_DEBUGGING},
                {"SECTION", BSF_SECTION_SYM | BSF_DEBUGGING}};
            EXPECT_EQ(s.flags & (BSF_FUNCTION | BSF_OBJECT | BSF_THREAD_LOCAL | BSF_FILE |
                                 BSF_DEBUGGING | BSF_SECTION_SYM),
                      type.at(e.type));
            // Sections by the file's index; the raw value is the address in
            // an executable, the offset in an object, the size for common.
            if (e.ndx == "UND") {
                EXPECT_EQ(s.section, CompactSymbols::undefined);
            } else if (e.ndx == "COM") {
                EXPECT_EQ(s.section, CompactSymbols::common);
                EXPECT_EQ(s.value, e.size);
            } else if (e.ndx == "ABS" || !table->in_file(s)) {
                EXPECT_FALSE(table->in_file(s));
                EXPECT_EQ(s.value, e.value);
            } else {
                asection *sec = table->section(s);
                ASSERT_NE(veltro_section(sec), nullptr);
                EXPECT_EQ(veltro_section(sec)->sh_index, std::stoul(e.ndx));
                EXPECT_EQ(linked ? table->address(s) : s.value, e.value);
            }
        }
    }
}

// An extended section index with no table of extended indices: BFD refuses
// the symbol table, and so does the compact reader, with BFD's message.
TEST(CompactSymbols, RefusesWhatBfdRefuses) {
    const std::string yaml =
        std::string(kKinds) + "override:\n  symbols: [{symbol: main, st_shndx: 0xffff}]\n";
    BfdPtr b = veltro_test::open_path(veltro_test::build_file(yaml));
    ASSERT_TRUE(b && veltro_test::recognise(b.get()));
    long count = 0;
    Expected<asymbol **> bfd_syms = common::slurp_symtab(b.get(), count);
    ASSERT_FALSE(bfd_syms);
    Expected<CompactSymbols> table = CompactSymbols::read(b.get());
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().text(), bfd_syms.error().text());
}

} // namespace

} // namespace sextant

#endif
