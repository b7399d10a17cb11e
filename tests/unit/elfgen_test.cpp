// Fixture generator: its files are checked with the distribution's readers
// (readelf, objdump, BFD) rather than with our own ELF code, so that a fault
// in the generator cannot hide behind the same fault in the reader.
#ifdef SEXTANT_HAVE_ELFGEN

#include "tools/elfgen/elfgen.h"

#include <bfd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace sextant {

namespace {

using elfgen::Bytes;

// Builds the description and returns its bytes. A failure is recorded as a non-fatal expectation
// carrying the message, and whatever build left in out is still returned, so later checks on it
// fail as well.
Bytes build_ok(const std::string &yaml) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(elfgen::build(yaml, out, error)) << error;
    return out;
}

// The process id in the name keeps concurrent test processes apart; within one process the same
// name is truncated and rewritten. The stream closes when the function returns, so the caller
// opens a complete file.
std::string write_temp(const Bytes &bytes, const std::string &name) {
    std::string path = testing::TempDir() + "elfgen_" + std::to_string(getpid()) + "_" + name;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Runs a shell command and returns its standard output.
std::string run(const std::string &cmd) {
    std::string out;
    // The command runs in a subshell with its standard error joined to the output, so readelf and
    // objdump warnings land in the text the tests search for "Warning" and "Error".
    FILE *p = popen(("(" + cmd + ") 2>&1").c_str(), "r");
    // On failure the returned text matches none of the searched strings, so each expectation fails
    // and prints it.
    if (!p)
        return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // The exit status is dropped and only the output is checked; the command-line test echoes the
    // status itself.
    pclose(p);
    return out;
}

// Deleter for BfdPtr, so a BFD opened by a test is closed on every way out, including a failed
// ASSERT.
struct BfdCloser {
    void operator()(bfd *b) const { bfd_close(b); }
};
using BfdPtr = std::unique_ptr<bfd, BfdCloser>;

BfdPtr open_bfd(const std::string &path) {
    // bfd_init runs once, before the first open, through the one-time initialization of a
    // function-local static.
    static bool once = (bfd_init(), true);
    (void)once;
    // A null target lets BFD recognise the format itself. A failed open gives an empty pointer,
    // which each caller asserts on together with bfd_check_format.
    return BfdPtr(bfd_openr(path.c_str(), nullptr));
}

// Result of a line lookup: found is false when no allocated section holds the address or BFD found
// no line, and the strings are empty where BFD gave null.
struct Where {
    bool found = false;
    std::string file, func;
    unsigned line = 0;
};

// Source position of `addr` the way the map tool asks for it: the section
// holding the address and the offset into it.
Where nearest_line(bfd *abfd, asymbol **syms, uint64_t addr) {
    Where w;
    // Takes the first allocated section whose range [vma, vma + size) holds the address and asks
    // for the offset into it: with vma 0x100, address 0x105 is offset 5.
    for (asection *s = abfd->sections; s; s = s->next) {
        if (!(s->flags & SEC_ALLOC) || addr < s->vma || addr >= s->vma + s->size)
            continue;
        const char *file = nullptr, *func = nullptr;
        unsigned line = 0;
        w.found = bfd_find_nearest_line(abfd, s, syms, addr - s->vma, &file, &func, &line);
        w.file = file ? file : "";
        w.func = func ? func : "";
        w.line = line;
        // Only one section is consulted; an address outside every allocated section leaves found
        // false.
        break;
    }
    return w;
}

// The bound is in octets, so dividing by the pointer size counts slots, with one more kept spare.
// On an empty table or an error the vector holds a single null, so data() is still a
// null-terminated array for bfd_find_nearest_line.
std::vector<asymbol *> slurp_symbols(bfd *abfd) {
    long bound = bfd_get_symtab_upper_bound(abfd);
    std::vector<asymbol *> syms(bound > 0 ? bound / sizeof(asymbol *) + 1 : 1, nullptr);
    if (bound > 0)
        bfd_canonicalize_symtab(abfd, syms.data());
    return syms;
}

// ---------------------------------------------------------------------------
// Header fields and byte orders, as readelf reads them.

struct HeaderCase {
    // The flow map placed after "header: " in the description.
    const char *yaml_header;
    // Texts readelf -h prints for class, byte order, type, flags and entry.
    const char *readelf_class, *readelf_data, *readelf_type, *readelf_flags, *readelf_entry;
    // e_machine at file offsets 18 and 19, in the file's byte order: 0x00db big-endian is 00 db,
    // little-endian db 00.
    unsigned char machine_octets[2]; // e_machine as stored
};

// The first case shows the defaults an empty header gets: ELF32, big-endian, EXEC, flags 0x202 and
// entry 0. The others change one or more of these, and an unknown type such as 0xfe00 prints in
// readelf's form for an OS-specific value.
TEST(ElfgenHeader, FieldsAndByteOrdersAsReadelfSeesThem) {
    // clang-format off
    const HeaderCase cases[] = {
        {"{}", "ELF32", "big endian", "EXEC", "0x202", "0x0", {0x00, 0xdb}},
        {"{data: little, flags: 0x221, type: REL}", "ELF32", "little endian", "REL", "0x221", "0x0", {0xdb, 0x00}},
        {"{machine: VELTRO_ALT, flags: 0x00010005, type: DYN, entry: 0x123}", "ELF32", "big endian", "DYN", "0x10005", "0x123", {0x72, 0xec}},
        {"{class: 64, data: little, machine: AARCH64, flags: 0, entry: 0x400000}", "ELF64", "little endian", "EXEC", "0x0", "0x400000", {183, 0}},
        {"{machine: 0x1234, type: 0xfe00}", "ELF32", "big endian", "OS Specific: (fe00)", "0x202", "0x0", {0x12, 0x34}},
    };
    // clang-format on
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.yaml_header);
        Bytes b = build_ok(std::string("header: ") + c.yaml_header +
                           "\nsections: [{name: .text, flags: [ALLOC, EXECINSTR], words: [1]}]\n");
        // e_machine sits at offset 18 in both classes, so 20 octets must be there before indexing.
        ASSERT_GT(b.size(), 20u);
        EXPECT_EQ(b[18], c.machine_octets[0]);
        EXPECT_EQ(b[19], c.machine_octets[1]);
        std::string out = run("readelf -h -S -W " + write_temp(b, "hdr"));
        // Searched strings include readelf's column padding, so they depend on its exact layout.
        EXPECT_NE(out.find(std::string("Class:                             ") + c.readelf_class),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(c.readelf_data), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("Type:                              ") + c.readelf_type),
                  std::string::npos)
            << out;
        EXPECT_NE(
            out.find(std::string("Entry point address:               ") + c.readelf_entry + "\n"),
            std::string::npos)
            << out;
        EXPECT_NE(out.find(std::string("Flags:                             ") + c.readelf_flags),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(" .text "), std::string::npos) << out;
        // readelf prints warnings and errors for fields it cannot make sense of; a well-formed
        // file gives none.
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }
}

// ---------------------------------------------------------------------------
// Sections, contents and symbols.

constexpr const char *kSectionsYaml = R"(
header: {data: DATA}
sections:
  - {name: "code|1.2", flags: [ALLOC, EXECINSTR, BREVO], addr: 0x100, align: 4, word_size: 2, words: [0x1234, -1]}
  - {name: "dm|3", flags: ALLOC|WRITE|PRIVATE, addr: 0x2000, word_size: 3, words: [0x123456, -2]}
  - {name: big64, flags: 0x10000002, word_size: 8, words: [0x0102030405060708]}
  - {name: .bss, type: NOBITS, flags: [ALLOC, WRITE], addr: 0x3000, size: 0x400}
  - {name: .debug_comment, strings: [one, two]}
  - {name: padded, content: "aa bb", size: 5, fill: 0xcc}
  - {name: note, type: 0x70000001, text: "xy", link: .strtab, info: 2, entsize: 4}
symbols:
  - {name: main, value: 0x100, size: 4, type: FUNC, section: "code|1.2"}
  - {name: loc, value: 0x2001, type: OBJECT, binding: LOCAL, section: "dm|3"}
  - {name: com, value: 8, size: 16, section: COMMON}
  - {name: k, value: 42, section: ABS, binding: WEAK}
  - {name: ext}
  - {name: file.c, type: FILE, binding: LOCAL, section: ABS}
)";

// Puts the byte order in place of DATA, which occurs once in kSectionsYaml, in its header.
std::string with_data(const char *order) {
    std::string y = kSectionsYaml;
    y.replace(y.find("DATA"), 4, order);
    return y;
}

// Contents of the first section of that name, through BFD.
Bytes section_bytes(bfd *abfd, const char *name) {
    // A missing section or a failed read gives an empty vector, so the comparison fails instead of
    // the test crashing.
    asection *s = bfd_get_section_by_name(abfd, name);
    if (!s)
        return {};
    Bytes b(s->size);
    if (!bfd_get_section_contents(abfd, s, b.data(), 0, b.size()))
        return {};
    return b;
}

// The same description is built in both byte orders; only the order of octets inside each word may
// change.
TEST(ElfgenSections, WordsFollowTheFileByteOrder) {
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "big" : "little");
        std::string path = write_temp(build_ok(with_data(big ? "big" : "little")), "words");
        BfdPtr abfd = open_bfd(path);
        ASSERT_TRUE(abfd && bfd_check_format(abfd.get(), bfd_object));
        // BFD opens the file with its generic 32-bit ELF target of that byte order.
        EXPECT_STREQ(bfd_get_target(abfd.get()), big ? "elf32-big" : "elf32-little");
        Bytes code = section_bytes(abfd.get(), "code|1.2");
        Bytes dm = section_bytes(abfd.get(), "dm|3");
        Bytes wide = section_bytes(abfd.get(), "big64");
        if (big) {
            // A 2-octet word holds 0x1234 as 12 34, and -1 as ff ff, its low 16 bits.
            EXPECT_EQ(code, (Bytes{0x12, 0x34, 0xff, 0xff}));
            // A 24-bit word takes 4 octets, the top one zero.
            EXPECT_EQ(dm, (Bytes{0x00, 0x12, 0x34, 0x56, 0x00, 0xff, 0xff, 0xfe}));
            // An 8-octet word keeps all 64 bits, reversed whole in the little-endian file.
            EXPECT_EQ(wide, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        } else {
            EXPECT_EQ(code, (Bytes{0x34, 0x12, 0xff, 0xff}));
            EXPECT_EQ(dm, (Bytes{0x56, 0x34, 0x12, 0x00, 0xfe, 0xff, 0xff, 0x00}));
            EXPECT_EQ(wide, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
        }
        // Each entry of strings is written with a closing NUL.
        EXPECT_EQ(section_bytes(abfd.get(), ".debug_comment"),
                  (Bytes{'o', 'n', 'e', 0, 't', 'w', 'o', 0}));
        // content "aa bb" is two octets, padded with fill 0xcc up to size 5.
        EXPECT_EQ(section_bytes(abfd.get(), "padded"), (Bytes{0xaa, 0xbb, 0xcc, 0xcc, 0xcc}));
        asection *bss = bfd_get_section_by_name(abfd.get(), ".bss");
        ASSERT_NE(bss, nullptr);
        // NOBITS keeps its size but takes no space in the file and has no contents.
        EXPECT_EQ(bss->size, 0x400u);
        EXPECT_FALSE(bss->flags & SEC_HAS_CONTENTS);
    }
}

// Offsets follow from the description: after the 0x34-octet header come code at 0x34 (4 octets),
// dm at 0x38 (8), big64 at 0x40 (8), .bss taking none, .debug_comment at 0x48 (8), padded at 0x50
// (5), note at 0x55 (2), and .symtab aligned to 4 at 0x58.
TEST(ElfgenSections, HeadersAndSymbolsAsReadelfSeesThem) {
    std::string out = run("readelf -S -s -W " + write_temp(build_ok(with_data("big")), "secsyms"));
    // Sections: 1..7 described, 8 .symtab, 9 .strtab, 10 .shstrtab.
    EXPECT_NE(
        out.find("[ 1] code|1.2          PROGBITS        00000100 000034 000004 00 AXE  0   0  4"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find("[ 2] dm|3              PROGBITS        00002000 000038 000008 00 WAp  0   0  1"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find("[ 3] big64             PROGBITS        00000000 000040 000008 00  Ap  0   0  1"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find("[ 4] .bss              NOBITS          00003000 000048 000400 00  WA  0   0  1"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find("[ 7] note              LOPROC+0x1      00000000 000055 000002 04      9   2  1"),
        std::string::npos)
        << out;
    // Three locals (null, loc, file.c) come first, so sh_info is 3.
    EXPECT_NE(
        out.find("[ 8] .symtab           SYMTAB          00000000 000058 000070 10      9   3  4"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("[10] .shstrtab         STRTAB"), std::string::npos) << out;
    // Locals come first in description order, then globals in theirs. k's value 42 prints as
    // 0000002a, com keeps its size 16 in the common section, and ext, with no section, is
    // undefined.
    const char *syms[] = {
        "1: 00002001     0 OBJECT  LOCAL  DEFAULT    2 loc",
        "2: 00000000     0 FILE    LOCAL  DEFAULT  ABS file.c",
        "3: 00000100     4 FUNC    GLOBAL DEFAULT    1 main",
        "4: 00000008    16 NOTYPE  GLOBAL DEFAULT  COM com",
        "5: 0000002a     0 NOTYPE  WEAK   DEFAULT  ABS k",
        "6: 00000000     0 NOTYPE  GLOBAL DEFAULT  UND ext",
    };
    for (const char *s : syms)
        EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// DWARF line information, read back by BFD's line lookup and by objdump.

// Two units: main.c with a header file from an include directory, and a
// second unit in another section.  Code is word-addressed: one address unit
// per 4-octet instruction word, so 0x100..0x107 is 8 words.
std::string dwarf_yaml(const char *data, const char *type, unsigned version) {
    // Only the byte order, file type and DWARF version vary; every table below stays the same, so
    // the same expected lookups hold for all builds.
    std::string y = std::string("header: {data: ") + data + ", type: " + type + "}\n" + R"(
sections:
  - {name: "code|1", flags: [ALLOC, EXECINSTR], addr: 0x100, words: [0, 0, 0, 0, 0, 0, 0, 0]}
  - {name: "code|2", flags: [ALLOC, EXECINSTR], addr: 0x200, words: [0, 0, 0, 0]}
symbols:
  - {name: main, value: 0x100, type: FUNC, section: "code|1"}
  - {name: helper, value: 0x200, type: FUNC, section: "code|2"}
dwarf:
  version: )" + std::to_string(version) +
                    R"(
  units:
    - name: main.c
      comp_dir: /src
      producer: "cc 1.0"
      include_dirs: [/inc]
      files: [main.c, {name: util.h, dir: 1}]
      subprograms:
        - {name: main, low_pc: 0x100, high_pc: 0x106, decl_file: 1, decl_line: 2}
        - {name: tail, low_pc: 0x106, high_pc: 0x108}
      lines:
        - {address: 0x100, file: 1, line: 3}
        - {address: 0x101, line: 4}
        - {address: 0x103, file: 2, line: 40}
        - {address: 0x104, file: 1, line: 1000}
        - {address: 0x106, line: 7}
        - {address: 0x108, end_sequence: true}
    - name: /abs/other.c
      files: [/abs/other.c]
      subprograms:
        - {name: helper, low_pc: 0x200, high_pc: 0x204}
      lines:
        - {address: 0x200, line: 10}
        - {address: 0x202, line: 9}
        - {address: 0x204, end_sequence: true}
)";
    return y;
}

struct LineCase {
    uint64_t addr;
    const char *file, *func;
    unsigned line;
};

// The file is comp_dir or the include directory joined to the name: file 2 is util.h in directory
// 1, /inc. The function is the subprogram whose [low_pc, high_pc) holds the address, so 0x106 is
// already tail.
constexpr LineCase kLineCases[] = {
    {0x100, "/src/main.c", "main", 3},
    {0x102, "/src/main.c", "main", 4}, // between rows: the row before
    {0x103, "/inc/util.h", "main", 40},
    {0x105, "/src/main.c", "main", 1000}, // a line step too big for a special opcode
    {0x107, "/src/main.c", "tail", 7},
    {0x200, "/abs/other.c", "helper", 10},
    {0x203, "/abs/other.c", "helper", 9}, // lines may go backwards
};

// Two byte orders by two file types by four DWARF versions: sixteen files, each asked every case.
TEST(ElfgenDwarf, BfdFindsFileFunctionAndLine) {
    for (const char *data : {"big", "little"})
        for (const char *type : {"EXEC", "REL"})
            for (unsigned version : {2u, 3u, 4u, 5u}) {
                SCOPED_TRACE(std::string(data) + " " + type + " DWARF " + std::to_string(version));
                std::string path = write_temp(build_ok(dwarf_yaml(data, type, version)), "dwarf");
                BfdPtr abfd = open_bfd(path);
                ASSERT_TRUE(abfd && bfd_check_format(abfd.get(), bfd_object));
                std::vector<asymbol *> syms = slurp_symbols(abfd.get());
                for (const LineCase &c : kLineCases) {
                    SCOPED_TRACE(c.addr);
                    Where w = nearest_line(abfd.get(), syms.data(), c.addr);
                    EXPECT_TRUE(w.found);
                    EXPECT_EQ(w.file, c.file);
                    EXPECT_EQ(w.func, c.func);
                    EXPECT_EQ(w.line, c.line);
                }
            }
}

TEST(ElfgenDwarf, ObjdumpDecodesTheLineTable) {
    // One big-endian executable with DWARF 3 is decoded by objdump and readelf.
    std::string path = write_temp(build_ok(dwarf_yaml("big", "EXEC", 3)), "dwarf_objdump");
    std::string out = run("objdump -WL " + path);
    // File name, line and address of every row, in order.
    const char *rows[] = {
        "main.c                                         3               0x100",
        "main.c                                         4               0x101",
        "util.h                                        40               0x103",
        "main.c                                      1000               0x104",
        "main.c                                         7               0x106",
        "/abs/other.c                                  10               0x200",
        "/abs/other.c                                   9               0x202",
        "/abs/other.c                                   -               0x204",
    };
    // Each row is searched from where the previous one matched, so a row found earlier than its
    // predecessor fails. A missing row leaves the position where it was, so the rows after it are
    // still checked. The last row, with "-" for its line, is the end of the sequence at 0x204.
    size_t at = 0;
    for (const char *r : rows) {
        size_t next = out.find(r, at);
        EXPECT_NE(next, std::string::npos) << r << "\n" << out;
        if (next != std::string::npos)
            at = next;
    }
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    // readelf dumps the debugging entries and the address ranges of both units.
    std::string info = run("readelf --debug-dump=info,aranges " + path);
    EXPECT_NE(info.find("DW_AT_name        : helper"), std::string::npos) << info;
    EXPECT_NE(info.find("DW_AT_comp_dir    : /src"), std::string::npos) << info;
    // The range starts at 0x200 and spans 4 units, helper's four words.
    EXPECT_NE(info.find("00000200 00000004"), std::string::npos) << info; // aranges of unit 2
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
}

// Variables as a compiler describes them, and addresses relocated against
// section symbols as an assembler writes them, read back by readelf and BFD.
std::string variables_yaml(const char *data, unsigned version, const char *type) {
    // Two text sections with one line sequence each, so each sequence start is relocated against a
    // different section symbol. scale names .data, and counter names no section.
    return std::string("header: {type: ") + type + ", data: " + data + "}\n" + R"(
sections:
  - {name: .text, flags: [ALLOC, EXECINSTR], words: [0, 0]}
  - {name: .text.b, flags: [ALLOC, EXECINSTR], words: [0, 0]}
  - {name: .data, flags: [ALLOC, WRITE], words: [0, 0]}
  - {name: .bss, type: NOBITS, flags: [ALLOC, WRITE], size: 8}
symbols:
  - {name: counter, value: 0, type: OBJECT, section: .bss}
dwarf:
  version: )" + std::to_string(version) + R"(
  units:
    - name: v.c
      comp_dir: /src
      files: [v.c]
      variables:
        - {name: counter, address: 0, decl_file: 1, decl_line: 3}
        - {name: scale, address: 1, decl_file: 1, decl_line: 4, external: false, section: .data}
      lines:
        - {address: 0, file: 1, line: 7, section: .text}
        - {address: 2, end_sequence: true}
        - {address: 1, line: 9, section: .text.b}
        - {address: 2, end_sequence: true}
)";
}

TEST(ElfgenDwarf, VariablesAndRelocationsAsReadelfSeesThem) {
    // Relocatable files only, since the test reads their relocation sections.
    for (unsigned version : {2u, 4u, 5u}) {
        SCOPED_TRACE(version);
        std::string path =
            write_temp(build_ok(variables_yaml("big", version, "REL")), "dwarf_vars");
        // readelf knows no relocation of this machine: it says so and shows
        // the fields as stored.
        std::string info = run("readelf -W -r --debug-dump=info " + path + " 2>/dev/null");
        EXPECT_NE(info.find("DW_TAG_variable"), std::string::npos) << info;
        EXPECT_NE(info.find("DW_AT_name        : (string) scale"), std::string::npos) << info;
        // counter's location is DW_OP_addr 0 as stored, with no relocation applied.
        EXPECT_NE(info.find("(DW_OP_addr: 0)"), std::string::npos) << info;
        // The unit header reports the DWARF version asked for.
        EXPECT_NE(info.find("Version:       " + std::to_string(version)), std::string::npos);
        // The relocated fields: the variable's address, both sequences'
        // starting addresses, against the sections' own symbols.
        EXPECT_NE(info.find("Relocation section '.rela.debug_info'"), std::string::npos) << info;
        // scale's address 1 in .data, written as the section symbol plus 1.
        EXPECT_NE(info.find(".data + 1"), std::string::npos) << info;
        EXPECT_NE(info.find("Relocation section '.rela.debug_line'"), std::string::npos) << info;
        // The sequences start at 0 in .text and at 1 in .text.b, each written as its section's
        // symbol plus that offset.
        EXPECT_NE(info.find(".text + 0"), std::string::npos) << info;
        EXPECT_NE(info.find(".text.b + 1"), std::string::npos) << info;
    }
}

// Asks for the position of offset 0 in .bss, where the symbol counter lies; the answer comes from
// the variable's entry, file /src/v.c at decl_line 3.
TEST(ElfgenDwarf, BfdFindsAVariableByItsSymbol) {
    for (const char *data : {"big", "little"})
        for (unsigned version : {2u, 3u, 4u, 5u}) {
            SCOPED_TRACE(std::string(data) + " DWARF " + std::to_string(version));
            // An executable: in a relocatable file the lookup places .bss
            // away from 0, where the unrelocated DW_OP_addr does not reach.
            std::string path =
                write_temp(build_ok(variables_yaml(data, version, "EXEC")), "dwarf_var_bfd");
            BfdPtr abfd = open_bfd(path);
            ASSERT_TRUE(abfd && bfd_check_format(abfd.get(), bfd_object));
            std::vector<asymbol *> syms = slurp_symbols(abfd.get());
            asection *bss = bfd_get_section_by_name(abfd.get(), ".bss");
            const char *file = nullptr, *func = nullptr;
            unsigned line = 0;
            ASSERT_TRUE(bfd_find_nearest_line(abfd.get(), bss, syms.data(), 0, &file, &func, &line));
            EXPECT_STREQ(file, "/src/v.c");
            EXPECT_EQ(line, 3u);
        }
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Archives, walked member by member with BFD.

std::string archive_yaml(bool index) {
    // Members in order: an object with a global, a local and an undefined symbol; a little-endian
    // object whose name is longer than the 16-octet name field of an ar header; a plain text
    // member; and an object holding only a common symbol.
    return std::string("archive:\n  symbol_index: ") + (index ? "true" : "false") + R"(
  members:
    - name: a.o
      header: {type: REL}
      sections: [{name: .text, flags: [ALLOC, EXECINSTR], words: [1, 2]}]
      symbols: [{name: fa, section: .text, type: FUNC}, {name: la, binding: LOCAL, section: .text}, {name: ua}]
    - name: a_rather_long_member_name.o
      header: {type: REL, data: little}
      sections: [{name: .data, flags: [ALLOC, WRITE], words: [3]}]
      symbols: [{name: db, section: .data}]
    - name: notes.txt
      text: "odd\n"
    - name: b.o
      header: {type: REL}
      symbols: [{name: cb, value: 4, size: 8, section: COMMON}]
)";
}

// The archive is built with and without the symbol index, and the walk must see all four members
// either way.
TEST(ElfgenArchive, BfdWalksEveryMember) {
    for (bool index : {true, false}) {
        SCOPED_TRACE(index ? "with index" : "without index");
        std::string path = write_temp(build_ok(archive_yaml(index)), "archive.a");
        BfdPtr ar = open_bfd(path);
        ASSERT_TRUE(ar && bfd_check_format(ar.get(), bfd_archive));
        // The archive map is present just when symbol_index is true.
        EXPECT_EQ(bfd_has_map(ar.get()), index);
        struct Seen {
            std::string name;
            bool object;
        };
        std::vector<Seen> seen;
        // The cap of ten stops a walk that never returns null from running forever; any count
        // other than four fails the size check.
        for (bfd *m = bfd_openr_next_archived_file(ar.get(), nullptr); m && seen.size() < 10;
             m = bfd_openr_next_archived_file(ar.get(), m)) {
            seen.push_back({bfd_get_filename(m), bfd_check_format(m, bfd_object)});
        }
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[0].name, "a.o");
        EXPECT_EQ(seen[1].name, "a_rather_long_member_name.o");
        EXPECT_EQ(seen[2].name, "notes.txt");
        EXPECT_EQ(seen[3].name, "b.o");
        EXPECT_TRUE(seen[0].object);
        EXPECT_TRUE(seen[1].object);
        // notes.txt is a member but not an object.
        EXPECT_FALSE(seen[2].object);
        EXPECT_TRUE(seen[3].object);
        if (index) {
            // The index names defined globals (commons too) and points at the
            // right member headers.
            std::string out = run("nm -s " + path);
            EXPECT_NE(
                out.find(
                    "Archive index:\nfa in a.o\ndb in a_rather_long_member_name.o\ncb in b.o\n\n"),
                std::string::npos)
                << out;
        }
        std::string listing = run("ar tv " + path);
        // notes.txt is 4 octets, "odd\n", with a zero timestamp.
        EXPECT_NE(listing.find("4 Jan  1 00:00 1970 notes.txt"), std::string::npos) << listing;
    }
}

} // namespace
namespace {

// ---------------------------------------------------------------------------
// Damage hooks.

uint64_t get(const Bytes &b, size_t at, unsigned size, bool big) {
    // Reads size octets starting at `at`, in the given byte order. b.at throws past the end, so a
    // wrong offset fails the test instead of reading outside the buffer.
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v |= uint64_t{b.at(at + i)} << 8 * (big ? size - 1 - i : i);
    return v;
}

TEST(ElfgenDamage, OverridesLandOnTheNamedFields) {
    // Where the tested fields sit in each class. ELF32 has a 4-octet e_shoff at 32, e_shnum at 48,
    // 40-octet section headers with sh_offset at 16 and sh_size at 20, and 16-octet symbols with
    // st_shndx at 14. ELF64 has an 8-octet e_shoff at 40, e_shnum at 60, 64-octet headers with
    // sh_offset at 24 and sh_size at 32, and 24-octet symbols with st_shndx at 6.
    struct Case {
        const char *header;
        bool big;
        unsigned shoff_at, shoff_size, shnum_at, shentsize;
        unsigned sh_offset_at, sh_size_at, sh_size_size; // inside a section header
        unsigned st_shndx_at, symentsize;
    };
    const Case cases[] = {
        {"{}", true, 32, 4, 48, 40, 16, 20, 4, 14, 16},
        {"{data: little}", false, 32, 4, 48, 40, 16, 20, 4, 14, 16},
        {"{class: 64, data: little}", false, 40, 8, 60, 64, 24, 32, 8, 6, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        const std::string body = R"(
sections: [{name: .text, flags: [ALLOC], words: [1]}, {name: .data, words: [2]}]
symbols: [{name: a, section: .text}, {name: b, section: .data}]
)";
        Bytes clean = build_ok(std::string("header: ") + c.header + body);
        // The same description plus overrides of header, section and symbol fields, naming a
        // section by name or by index and a symbol by name.
        Bytes hurt = build_ok(std::string("header: ") + c.header + body + R"(
override:
  header: {e_shnum: 99, e_flags: 0x30000}
  sections: [{section: .data, sh_offset: 0xfff0, sh_size: 0x12345}, {section: 1, sh_link: 77}]
  symbols: [{symbol: b, st_shndx: 0xfff0}]
)");
        // Overrides rewrite fields in place, so the file keeps its size and layout.
        ASSERT_EQ(clean.size(), hurt.size());
        const uint64_t shoff = get(clean, c.shoff_at, c.shoff_size, c.big);
        EXPECT_EQ(get(hurt, c.shnum_at, 2, c.big), 99u);
        // e_shoff is not overridden, so both files' section headers start at the same place.
        EXPECT_EQ(get(hurt, c.shoff_at, c.shoff_size, c.big), shoff); // untouched
        // Section 2 is .data; section 1 is .text.
        const size_t data_hdr = shoff + 2 * c.shentsize;
        EXPECT_EQ(get(hurt, data_hdr + c.sh_offset_at, c.sh_size_size, c.big), 0xfff0u);
        EXPECT_EQ(get(hurt, data_hdr + c.sh_size_at, c.sh_size_size, c.big), 0x12345u);
        // sh_link sits at offset 24 of a 40-octet ELF32 section header and at 40 of a 64-octet
        // ELF64 one, 4 octets in both.
        EXPECT_EQ(get(hurt, shoff + c.shentsize + (c.shentsize == 40 ? 24 : 40), 4, c.big), 77u);
        // The symbol table is section 3 (after .text and .data); b is its third entry.
        const size_t symtab_hdr = shoff + 3 * c.shentsize;
        // Read from the clean file: no override touches the symbol table's own header.
        const uint64_t symtab_off = get(clean, symtab_hdr + c.sh_offset_at, c.sh_size_size, c.big);
        // Entries are null, a and b, so b is at index 2.
        EXPECT_EQ(get(hurt, symtab_off + 2 * c.symentsize + c.st_shndx_at, 2, c.big), 0xfff0u);
        // Left alone, b's st_shndx is 2, the index of .data.
        EXPECT_EQ(get(clean, symtab_off + 2 * c.symentsize + c.st_shndx_at, 2, c.big), 2u);
        // Nothing else moved.
        size_t differing = 0;
        for (size_t i = 0; i < clean.size(); ++i)
            differing += clean[i] != hurt[i];
        // The bound adds an allowance of octets for each overridden field, with the two section
        // fields scaled to their width; more differing octets mean a write landed outside its
        // field.
        EXPECT_LE(differing, 2u + 2u + 2 * c.sh_size_size + 1u + 2u);
    }
}

TEST(ElfgenDamage, PatchesThenTruncation) {
    // Patches apply over the built file in listed order: "aa bb" at 0x34, then "Z" at 0x35 over
    // the b.
    Bytes b = build_ok(R"(
sections: [{name: .text, words: [0x11223344]}]
patch: [{offset: 0x34, content: "aa bb"}, {offset: 0x35, text: "Z"}]
)");
    ASSERT_GT(b.size(), 0x38u);
    // .text's word 11 22 33 44 starts just past the 0x34-octet header, so the two patches leave aa
    // 'Z' 33 44.
    EXPECT_EQ((Bytes(b.begin() + 0x34, b.begin() + 0x38)), (Bytes{0xaa, 'Z', 0x33, 0x44}));
    // truncate cuts the built file to the given length.
    EXPECT_EQ(build_ok("sections: [{name: .text, words: [1]}]\ntruncate: 40\n").size(), 40u);
    // The patch is applied before truncation: "abcdef" becomes "abcdeX", and cutting to 6 octets
    // keeps all of it.
    EXPECT_EQ(build_ok("text: \"abcdef\"\npatch: [{offset: 5, text: \"X\"}]\ntruncate: 6\n"),
              (Bytes{'a', 'b', 'c', 'd', 'e', 'X'}));
}

// ---------------------------------------------------------------------------
// Bad descriptions: a clear message with the line, never an exception.

TEST(ElfgenErrors, MessagesNameTheLine) {
    struct Case {
        // A description and a text its error must contain.
        const char *yaml, *message;
    };
    // Most messages name the line of the YAML at fault; checks on the whole file, such as
    // truncation, patches and symbol overrides, report without one.
    const Case cases[] = {
        {"header:\n  machin: 3\n", "line 2: unknown key 'machin' in header"},
        {"header: {flags: 0x1_0000_0000}\n",
         "line 1: value '0x1_0000_0000' for flags does not fit in 32 bits"},
        {"sections:\n  - {name: a, addr: 12q}\n", "line 2: bad number '12q' for addr"},
        {"sections: [{name: a}]\nsymbols:\n  - {name: s, section: b}\n",
         "line 3: symbol 's': unknown section 'b'"},
        {"sections:\n  - {name: a, link: .nope}\n",
         "line 2: section 'a': link: unknown section '.nope'"},
        {"sections:\n  - {name: a, type: NOBITS, words: [1]}\n", "line 2: section 'a' is NOBITS"},
        {"sections:\n  - {name: a, words: [1], text: x}\n", "give only one of content"},
        {"sections:\n  - {name: a, word_size: 3, words: [0x1000000]}\n",
         "line 2: word '0x1000000' does not fit in 24 bits"},
        {"sections:\n  - {name: a, word_size: 8, words: [-0x8000000000000001]}\n",
         "line 2: word '-0x8000000000000001' does not fit in 64 bits"},
        {"dwarf:\n  units:\n    - files: [a.c]\n      lines: [{address: 0x100000000}]\n",
         "line 4: value '0x100000000' for address does not fit in 32 bits"},
        {"sections:\n  - {name: a, flags: [ALLOC, SHINY]}\n", "line 2: bad section flag 'SHINY'"},
        {"sections:\n  - {name: a, content: \"abc\"}\n",
         "line 2: content has an odd number of hex digits"},
        {"header: {class: 16}\n", "line 1: class must be 32 or 64"},
        {"symbols:\n  - {name: s, type: GADGET}\n", "line 2: bad symbol type 'GADGET'"},
        {"dwarf:\n  units:\n    - name: u\n      files: [a.c]\n      lines:\n        - {address: "
         "4, line: 1}\n",
         "line 6: the last line row must have end_sequence: true"},
        {"dwarf:\n  units:\n    - name: u\n      files: [a.c]\n      lines:\n        - {address: "
         "4, file: 2}\n",
         "line 6: line row file 2 is not in the file table (1 files"},
        {"dwarf:\n  units:\n    - files: [a.c]\n      lines:\n        - {address: 8}\n        - "
         "{address: 4, end_sequence: true}\n",
         "line 6: line row address goes backwards"},
        {"override:\n  header: {e_shnumber: 1}\n", "line 2: unknown field 'e_shnumber'"},
        {"sections: [{name: a}]\noverride:\n  sections: [{section: b, sh_size: 1}]\n",
         "line 3: section override: unknown section 'b'"},
        {"text: abc\ntruncate: 4\n", "truncate to 4 octets: the file has only 3"},
        {"text: abc\npatch: [{offset: 2, text: xy}]\n",
         "patch at offset 0x2 (2 octets) goes past the end of the file (3 octets)"},
        {"override:\n  symbols: [{symbol: s, st_size: 1}]\n",
         "symbol override: the file has no symbol table"},
        {"archive:\n  members:\n    - {text: x}\n", "line 3: an archive member needs a name"},
        {"archive:\n  members:\n    - {name: m, header: {}, text: x}\n",
         "line 3: member 'm' has raw contents; key 'header' does not apply"},
        {"sections: [{name: a}\n", "line 2: "}, // YAML syntax
        {"- just\n- a list\n", "the description must be a map of keys"},
    };
    // build must return false with a message; a thrown exception would end the test with a
    // failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.yaml);
        Bytes out;
        std::string error;
        EXPECT_FALSE(elfgen::build(c.yaml, out, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// The command-line tool sits beside the test binary's directory in the build
// tree (build/tests/sextant_unit, build/tools/sextant-elfgen).
std::string elfgen_tool() {
#ifdef SEXTANT_ELFGEN_TOOL
    // When the build defines the tool's path, that path is used as it stands.
    return SEXTANT_ELFGEN_TOOL;
#else
    std::error_code ec;
    // /proc/self/exe is the running test binary; two parent_path steps go from the binary to the
    // build directory. If the link cannot be read, exe is empty and the result is the relative
    // tools/sextant-elfgen, which the exists check then reports.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (exe.parent_path().parent_path() / "tools" / "sextant-elfgen").string();
#endif
}

TEST(ElfgenErrors, CommandLineReportsAndExitsOne) {
    const std::string tool = elfgen_tool();
    // Asserting first gives one clear message when the binary is absent, instead of a mismatched
    // output for each command.
    ASSERT_TRUE(std::filesystem::exists(tool))
        << tool << " is missing: build the sextant-elfgen target";
    const std::string out = testing::TempDir() + "elfgen_cli_" + std::to_string(getpid()) + ".o";
    // "-" as input reads the description from standard input, named <stdin> in the message. The
    // message lists every key a section accepts, and echo status=$? shows that the tool exits with
    // 1.
    EXPECT_EQ(run("printf 'sections: [{name: a, flagz: 1}]\\n' | " + tool + " - " + out +
                  "; echo status=$?"),
              "sextant-elfgen: <stdin>: line 1: unknown key 'flagz' in a section (expected one of: "
              "name, type, "
              "flags, addr, align, entsize, link, info, content, text, string, strings, words, "
              "word_size, "
              "word_endian, size, fill, code)\nstatus=1\n");
    // A raw text file holds exactly the text, with no newline since printf was given none; && runs
    // cat only when the tool exits with 0.
    EXPECT_EQ(run("printf 'text: hi' | " + tool + " - " + out + " && cat " + out), "hi");
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// The model API at benchmark scale: a million instructions, 200,000 symbols
// and a line row for every instruction, read back through BFD.

TEST(ElfgenModel, LargeFileReadsBack) {
    // One symbol every kInsns / kSymbols = 5 instructions.
    constexpr uint32_t kInsns = 1'000'000, kSymbols = 200'000, kBase = 0x10000;
    elfgen::ElfFile f;
    f.flags = 0x221;
    elfgen::Section code;
    code.name = "code|1";
    code.flags = elfgen::elf::SHF_ALLOC | elfgen::elf::SHF_EXECINSTR;
    code.addr = kBase;
    // 4 octets per instruction with one address unit per word, as in the DWARF tests, so address
    // kBase + i is instruction i.
    code.content.assign(size_t{kInsns} * 4, 0x5a);
    f.sections.push_back(std::move(code));
    f.symbols.reserve(kSymbols);
    for (uint32_t i = 0; i < kSymbols; ++i) {
        elfgen::Symbol s;
        s.name = "f" + std::to_string(i);
        s.value = kBase + i * (kInsns / kSymbols);
        s.type = elfgen::elf::STT_FUNC;
        // Odd indexes are local and even ones global, 100,000 of each.
        s.binding = i % 2 ? elfgen::elf::STB_LOCAL : elfgen::elf::STB_GLOBAL;
        s.section = "code|1";
        f.symbols.push_back(std::move(s));
    }
    elfgen::CompileUnit u;
    u.name = "big.c";
    u.files = {{"big.c", 0}, {"big.h", 0}};
    // One subprogram covers every instruction, so each lookup names it.
    u.subprograms.push_back({"everything", kBase, kBase + kInsns, 1, 1, true});
    u.rows.reserve(kInsns + 1);
    // Lines wander up and down, with a jump now and then, and the file
    // changes every 1000 instructions.
    for (uint32_t i = 0; i < kInsns; ++i)
        u.rows.push_back({kBase + i, 1 + (i / 1000) % 2, 1 + (i % 7) + (i / 50) * 3, false});
    // The closing row ends the sequence one past the last instruction.
    u.rows.push_back({kBase + kInsns, 1, 1, true});
    // f.dwarf stays empty until emplaced; the unit is then moved in.
    f.dwarf.emplace();
    f.dwarf->units.push_back(std::move(u));

    Bytes out;
    std::string error;
    // A quadratic step would take minutes here; how long it takes is
    // measured by the benchmark (its generator writes a million rows), not
    // asserted by a test.
    ASSERT_TRUE(elfgen::write_elf(f, out, error)) << error;

    std::string path = write_temp(out, "large");
    BfdPtr abfd = open_bfd(path);
    ASSERT_TRUE(abfd && bfd_check_format(abfd.get(), bfd_object));
    std::vector<asymbol *> syms = slurp_symbols(abfd.get());
    // The bound counts the terminator too, so it equals all 200,000 symbols plus one.
    EXPECT_EQ(bfd_get_symtab_upper_bound(abfd.get()) / long(sizeof(asymbol *)), long(kSymbols) + 1);
    // The sampled indexes sit on both sides of the file change at 1000 and at the first and last
    // instruction.
    for (uint32_t i : {0u, 1u, 999u, 1000u, 123'456u, kInsns - 1}) {
        SCOPED_TRACE(i);
        Where w = nearest_line(abfd.get(), syms.data(), kBase + i);
        EXPECT_TRUE(w.found);
        // (i / 1000) % 2 picks file 2, big.h, for odd thousands, as the rows were written.
        EXPECT_EQ(w.file, (i / 1000) % 2 ? "big.h" : "big.c");
        EXPECT_EQ(w.func, "everything");
        EXPECT_EQ(w.line, 1 + (i % 7) + (i / 50) * 3);
    }
}

} // namespace

} // namespace sextant

#endif // SEXTANT_HAVE_ELFGEN
