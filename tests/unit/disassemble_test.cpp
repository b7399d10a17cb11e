// disasm gathering: the nearest-symbol search, blocks and lines of code
// sections (data objects, start and stop addresses, decoder failures, private
// sections, region order), the instruction text buffer and the source-file
// cache's line index.  The printed listing is checked end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "disasm/print_insn_veltro.h"
#include "dsp/veltro_elf.h"
#include "image/sections.h"
#include "image/symbols.h"
#include "map/cli/options.h"
#include "map/commands/disassemble.h"
#include "map/support/source_files.h"
#include "json/writer.h"

#ifdef SEXTANT_HAVE_ELFGEN
#include "tests/unit/veltro_fixture.h"
#endif

namespace sextant {

namespace {

// ---------------------------------------------------------------------------
// Source files.

TEST(SourceFiles, LineIndexRules) {
    struct Case {
        const char *text;
        std::vector<uint32_t> starts;
    } cases[] = {
        {"", {}},
        {"no ending", {}},
        {"a\n", {0}},
        {"a\nlast", {0}},                   // the unterminated last line is not indexed
        {"a\r\nb\n\rc\n", {0, 3, 6}},       // CR LF and LF CR end one line each
        {"a\n\nb\r\rc\n", {0, 2, 3, 5, 6}}, // LF LF and CR CR end two
        {"\n", {0}},
        {"a\n\nbc\nd", {0, 2, 3}}, // no CR at all: line feeds alone end lines
    };
    for (const Case &c : cases)
        EXPECT_EQ(index_source_lines(c.text), c.starts) << c.text;
}

TEST(SourceFiles, ReadWholeOnceAndLinesCutAtTheirEnding) {
    SourceFiles cache;
    const std::string path =
        testing::TempDir() + "disasm_source_" + std::to_string(getpid()) + ".c";
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << "one\r\ntwo\n\rthree\nunterminated";
    }
    PrintFileList *file = cache.lookup(path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(cache.head(), file);
    EXPECT_EQ(file->maxline, 3u);
    EXPECT_EQ(file->mapsize, 28u);
    EXPECT_TRUE(file->first);
    EXPECT_EQ(file->last_line, 0u);
    EXPECT_EQ(file->line_text(1), "one");
    EXPECT_EQ(file->line_text(2), "two");
    EXPECT_EQ(file->line_text(3), "three");
    EXPECT_EQ(file->line_text(4), "");
    EXPECT_EQ(file->line_text(0), "");
    // Found again by its exact name, without a second entry.
    EXPECT_EQ(cache.lookup(path), file);
    EXPECT_EQ(cache.find(path), file);
    EXPECT_EQ(file->next, nullptr);

    // Missing files and directories give nothing and no entry.
    EXPECT_EQ(cache.lookup(path + ".missing"), nullptr);
    EXPECT_EQ(cache.try_open(testing::TempDir().c_str(), testing::TempDir().c_str()), nullptr);
    EXPECT_EQ(cache.head(), file);

    // Without a carriage return anywhere, a line ends where the next one
    // starts, and the last indexed line at its own line feed: the lines are
    // those of the text as written here, the unterminated tail not indexed.
    const std::string plain = path + ".lf";
    {
        std::ofstream f(plain, std::ios::binary | std::ios::trunc);
        f << "one\ntwo\n\nthree\nunterminated";
    }
    PrintFileList *lf = cache.lookup(plain);
    ASSERT_NE(lf, nullptr);
    EXPECT_EQ(lf->maxline, 4u);
    const char *lines[] = {"", "one", "two", "", "three", ""};
    for (unsigned n = 0; n <= 5; ++n)
        EXPECT_EQ(lf->line_text(n), lines[n]) << n;
    std::remove(plain.c_str());
    std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// Small helpers of the callback record.

TEST(DisasmInfoHelpers, SprintfGrowsItsBufferAndAppends) {
    SFILE f;
    f.alloc = 4;
    f.buffer = static_cast<char *>(malloc(f.alloc));
    EXPECT_EQ(disasminfo_sprintf(&f, "%s", "r0 = r1"), 7);
    EXPECT_EQ(disasminfo_sprintf(&f, " + %d;", 2), 5);
    EXPECT_EQ(std::string(f.buffer, f.pos), "r0 = r1 + 2;");
    EXPECT_GT(f.alloc, f.pos);
    const std::string longer(500, 'x');
    EXPECT_EQ(disasminfo_sprintf(&f, "%s%c", longer.c_str(), '!'), 501);
    EXPECT_EQ(std::string(f.buffer, f.pos), "r0 = r1 + 2;" + longer + "!");
    free(f.buffer);
}

TEST(DisasmInfoHelpers, RegionOrderIsByNameThenIdentifierAndStable) {
    std::vector<std::unique_ptr<DisasmSectionInfo>> v;
    auto add = [&](const char *section, const char *region, uint32_t f, uint32_t s) {
        auto r = std::make_unique<DisasmSectionInfo>();
        r->section_name = section;
        r->region_name = region;
        r->region_id.set(f, s);
        v.push_back(std::move(r));
    };
    add("pm2", "pm", 2, 0);
    add("pmx", "pmx", 0, 0);
    add("pm1b", "pm", 1, 0);
    add("PM", "PM", 9, 9);
    add("pm1a", "pm", 1, 0);
    add("e", "\xE9", 0, 0); // octets compare unsigned: 0xE9 after ASCII
    std::stable_sort(v.begin(), v.end(), sort_disasm_section_info_by_region);
    std::vector<std::string> order;
    for (const auto &r : v)
        order.push_back(r->section_name);
    EXPECT_EQ(order, (std::vector<std::string>{"PM", "pm1b", "pm1a", "pm2", "pmx", "e"}));
}

#ifdef SEXTANT_HAVE_ELFGEN

using veltro_test::BfdPtr;
using veltro_test::open_dsp;

// The callback record over a file's sorted symbols, as the command sets it up.
struct SymbolLookup {
    BfdPtr file;
    asymbol **syms = nullptr;
    asymbol **sorted = nullptr;
    disassemble_info info{};
    MapDisasmInfo aux;

    explicit SymbolLookup(const std::string &yaml) : file(open_dsp(yaml)) {
        long count = 0;
        syms = *common::slurp_symtab(file.get(), count);
        sorted = new asymbol *[count + 1];
        std::copy(syms, syms + count, sorted);
        long kept = common::remove_useless_symbols(sorted, count);
        qsort(sorted, kept, sizeof(asymbol *), common::compare_symbols);
        init_disassemble_info(&info, nullptr, nullptr, nullptr);
        info.arch = static_cast<bfd_architecture>(veltro_get_arch(file.get()));
        veltro_disassemble_init_for_target(&info);
        info.application_data = &aux;
        aux.abfd = file.get();
        aux.sorted_syms = sorted;
        aux.sorted_symcount = kept;
        aux.index_symbols(&info);
    }
    ~SymbolLookup() {
        delete[] syms;
        delete[] sorted;
    }
    asection *sec(const char *name) { return bfd_get_section_by_name(file.get(), name); }
    // Name of the symbol found for vma while disassembling `in`, or "-".
    std::string find(bfd_vma vma, const char *in, bool require_sec) {
        aux.sec = sec(in);
        aux.require_sec = require_sec;
        long place = -1;
        asymbol *sym = find_symbol_for_address(vma, &info, &place);
        if (!sym)
            return "-";
        EXPECT_EQ(aux.sorted_syms[place], sym);
        return sym->name;
    }
};

const char *const lookup_fixture = R"(
header: {flags: 0x20A}
sections:
  - {name: A, flags: [ALLOC, EXECINSTR], addr: 0x100, size: 64}
  - {name: B, flags: [ALLOC, EXECINSTR], addr: 0x110, size: 64}
  - {name: C, flags: [ALLOC, EXECINSTR], addr: 0x200, size: 64}
symbols:
  - {name: a_start, value: 0x100, type: FUNC, section: A}
  - {name: a_obj, value: 0x104, type: OBJECT, binding: LOCAL, section: A}
  - {name: a_fn, value: 0x104, type: FUNC, section: A}
  - {name: .a_hidden, value: 0x108, type: FUNC, section: A}
  - {name: b_sym, value: 0x110, section: B}
  - {name: b_late, value: 0x118, section: B}
  - {name: .c_hidden, value: 0x200, section: C}
)";

TEST(FindSymbolForAddress, NearestValidSymbolAtOrBelow) {
    SymbolLookup l(lookup_fixture);
    struct Case {
        bfd_vma vma;
        const char *in;
        bool require_sec;
        const char *expected;
    } cases[] = {
        {0x100, "A", false, "a_start"},
        {0x103, "A", false, "a_start"},
        {0x104, "A", false, "a_fn"}, // a function sorts before an object at one address
        {0x107, "A", false, "a_fn"},
        {0x109, "A", false, "a_fn"},    // ".a_hidden" is rejected: the next lower address wins
        {0x0F0, "A", false, "a_start"}, // below every symbol: the first one
        {0x115, "A", false, "b_sym"},   // any section will do
        {0x115, "A", true, "a_fn"},     // only A's: down past B's and the hidden one
        {0x105, "B", true, "b_sym"},    // nothing of B below: the first of B above
        {0x11C, "B", true, "b_late"},
        {0x200, "C", true, "-"}, // C has no valid symbol
        {0x250, "C", false, "b_late"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(l.find(c.vma, c.in, c.require_sec), c.expected)
            << std::hex << c.vma << " in " << c.in << (c.require_sec ? " (require)" : "");

    l.aux.sec = l.sec("A");
    l.aux.require_sec = false;
    EXPECT_EQ(symbol_at_address(0x104, &l.info), 1);
    EXPECT_EQ(symbol_at_address(0x105, &l.info), 0);
    EXPECT_EQ(symbol_at_address(0x108, &l.info), 0); // only the hidden symbol is there
}

TEST(FindSymbolForAddress, RelocatableFilesKeepToTheSectionBeingListed) {
    // Both sections start at 0, as in an object file before linking.
    SymbolLookup l(R"(
header: {type: REL, flags: 0x20A}
sections:
  - {name: A, flags: [ALLOC, EXECINSTR], size: 16}
  - {name: B, flags: [ALLOC, EXECINSTR], size: 16}
symbols:
  - {name: a0, value: 0, section: A}
  - {name: b0, value: 0, section: B}
)");
    EXPECT_EQ(l.find(1, "B", false), "a0");
    l.file->flags |= HAS_RELOC;
    EXPECT_EQ(l.find(1, "B", false), "b0");
    EXPECT_EQ(l.find(9, "B", false), "a0"); // outside B: any section again
}

TEST(FindSymbolForAddress, EmptyTableFindsNothing) {
    SymbolLookup l(R"(
sections:
  - {name: A, flags: [ALLOC, EXECINSTR], size: 16}
symbols: []
)");
    EXPECT_EQ(l.find(0, "A", true), "-");
    EXPECT_EQ(l.find(0, "A", false), "-");
}

// ---------------------------------------------------------------------------
// Gathering over whole files.

// One gathered line: offset, raw words and instruction text.
struct Line {
    bfd_vma offset;
    std::string raw;
    std::string text;
    bool operator==(const Line &) const = default;
};

void PrintTo(const Line &l, std::ostream *os) {
    *os << "{0x" << std::hex << l.offset << ", \"" << l.raw << "\", \"" << l.text << "\"}";
}

class Gather : public testing::Test {
  protected:
    DisasmOptions options;
    Diagnostics diagnostics{"sextant", Diagnostics::as_written};
    RunContext ctx;

    // Gathers the described file; the file stays open for the command.
    DisasmInfo &run(const std::string &yaml) {
        cmd.reset();
        object.reset();
        file = open_dsp(yaml);
        object = std::make_unique<ObjectFile>(adopt_recognised(file.get(), "x"));
        cmd = std::make_unique<DisasmInfo>(*object, options, diagnostics, ctx);
        EXPECT_TRUE(cmd->gather());
        return *cmd;
    }
    const DisasmSectionInfo &section(const std::string &name) {
        for (const auto &s : cmd->sections())
            if (s->section_name == name)
                return *s;
        ADD_FAILURE() << "no section " << name;
        static DisasmSectionInfo none;
        return none;
    }
    std::vector<Line> lines(const std::string &name) {
        std::vector<Line> out;
        const DisasmSectionInfo &s = section(name);
        for (const DisasmMap &lm : s.linemap)
            out.push_back({lm.offset, s.raw_text(lm), std::string(s.disasm(lm))});
        return out;
    }

    BfdPtr file;
    std::unique_ptr<ObjectFile> object;
    std::unique_ptr<DisasmInfo> cmd;
};

const char *const gather_fixture = R"(
header: {flags: 0x20A}
sections:
  - {name: "code|1", flags: [ALLOC, EXECINSTR], addr: 0x100,
     words: [0x01230002, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x00123456, 0x01230002]}
  - {name: "priv|1", flags: [ALLOC, EXECINSTR, PRIVATE], addr: 0x400, words: [0x01230002]}
  - {name: "alpha|2", flags: [ALLOC, EXECINSTR], addr: 0x300, words: [0x01230002]}
  - {name: "data|1", flags: [ALLOC, WRITE], addr: 0x10, words: [1]}
symbols:
  - {name: f, value: 0x100, type: FUNC, section: "code|1"}
  - {name: table, value: 0x101, size: 40, type: OBJECT, section: "code|1"}
  - {name: g, value: 0x10B, type: FUNC, section: "code|1"}
)";

TEST_F(Gather, BlocksAtSymbolsWithDataObjectsAsRawLines) {
    DisasmInfo &d = run(gather_fixture);
    // Region order; the data section is not listed; the private one has no lines.
    std::vector<std::string> order;
    for (const auto &s : d.sections())
        order.push_back(s->section_name);
    EXPECT_EQ(order, (std::vector<std::string>{"alpha|2", "code|1", "priv|1"}));
    EXPECT_TRUE(section("priv|1").is_private);
    EXPECT_TRUE(section("priv|1").linemap.empty());
    EXPECT_EQ(section("priv|1").region_name, "priv");

    // The 40-octet object is cut into lines of 16, 16 and 8 octets.
    EXPECT_EQ(lines("code|1"), (std::vector<Line>{
                                   {0x0, "01230002", "r0 = r1 + 2;"},
                                   {0x1, "00000001 00000002 00000003 00000004", ""},
                                   {0x5, "00000005 00000006 00000007 00000008", ""},
                                   {0x9, "00000009 0000000A", ""},
                                   {0xB, "00123456", "if V rMAC = r0 + r3, r1 = M[I1,M0];"},
                                   {0xC, "01230002", "r0 = r1 + 2;"},
                               }));
    const DisasmSectionInfo &code = section("code|1");
    EXPECT_EQ(code.symmap, (std::vector<std::pair<bfd_vma, std::string>>{
                               {0x100, "<f>"}, {0x101, "<table>"}, {0x10B, "<g>"}}));
    EXPECT_EQ(code.octets_per_word, 4u);
    EXPECT_EQ(code.section_vma, 0x100u);
    EXPECT_EQ(code.region_id.str(), "1.0");
    // The raw words as a word string of the section.
    const uint8_t words[] = {0, 0, 0, 9, 0, 0, 0, 10};
    EXPECT_EQ(code.insn(code.linemap[3]), WordString(words, 8, 4, ENDIAN_BIG));
    // Without -l/-S/-F no location is looked up.
    EXPECT_TRUE(d.location(code.linemap[0]).unknown);
    EXPECT_EQ(section("alpha|2").symmap.front().second, "<alpha|2>");
}

TEST_F(Gather, LabelsCarryTheIndexOfTheSymbolTheyName) {
    // The generator writes locals first: after ELF's null entry the table is
    // loc, f, d, g, so BFD's table (which drops the null entry) has them at
    // 0, 1, 2, 3.
    const char *const yaml = R"(
header: {flags: 0x20A}
sections:
  - {name: "code|1", flags: [ALLOC, EXECINSTR], addr: 0x100,
     words: [0x01230002, 0x01230002, 0x01230002, 0x01230002]}
  - {name: "alpha|2", flags: [ALLOC, EXECINSTR], addr: 0x300, words: [0x01230002]}
  - {name: "data|1", flags: [ALLOC, WRITE], addr: 0x10, words: [1]}
symbols:
  - {name: f, value: 0x100, type: FUNC, section: "code|1"}
  - {name: d, value: 0x10, type: OBJECT, section: "data|1"}
  - {name: g, value: 0x102, type: FUNC, section: "code|1"}
  - {name: loc, value: 0x103, type: FUNC, binding: LOCAL, section: "code|1"}
)";
    constexpr uint32_t none = DisasmMap::no_index;
    struct Case {
        bool line_numbers; // BFD's table, else the compact one
        long start_address;
        std::vector<uint32_t> code, alpha;
    };
    const Case cases[] = {
        {false, -1, {1, 3, 0}, {none}},
        {true, -1, {1, 3, 0}, {none}},
        // A label at a distance from its symbol ("<f+0x1>") names none.
        {false, 0x101, {none, 3, 0}, {none}},
        {true, 0x101, {none, 3, 0}, {none}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "line_numbers " << c.line_numbers << " start " << c.start_address);
        options.line_numbers = c.line_numbers;
        options.start_address = c.start_address;
        run(yaml);
        EXPECT_EQ(section("code|1").label_symbols, c.code);
        EXPECT_EQ(section("code|1").label_symbols.size(), section("code|1").symmap.size());
        EXPECT_EQ(section("alpha|2").label_symbols, c.alpha);
    }
}

TEST_F(Gather, StartAndStopAddresses) {
    options.start_address = 0x102;
    options.stop_address = 0x10C;
    run(gather_fixture);
    // The stop address itself is not listed; the first block starts inside
    // the object and its label says how far.
    EXPECT_EQ(lines("code|1"), (std::vector<Line>{
                                   {0x2, "00000002 00000003 00000004 00000005", ""},
                                   {0x6, "00000006 00000007 00000008 00000009", ""},
                                   {0xA, "0000000A", ""},
                                   {0xB, "00123456", "if V rMAC = r0 + r3, r1 = M[I1,M0];"},
                               }));
    EXPECT_EQ(section("code|1").symmap.front().second, "<table+0x1>");
    // Below and above every section.
    EXPECT_TRUE(section("alpha|2").linemap.empty());

    options.start_address = 0x500;
    options.stop_address = -1;
    run(gather_fixture);
    EXPECT_TRUE(section("code|1").linemap.empty());
    options.start_address = -1;
    options.stop_address = 0x100;
    run(gather_fixture);
    EXPECT_TRUE(section("code|1").linemap.empty());
}

TEST_F(Gather, DecoderFailuresBecomeOneWordLinesAndTheListingGoesOn) {
    // Two prefixes are one too many on this variant; a Brevo unit of no form.
    run(R"(
header: {flags: 0x219}
sections:
  - {name: amp, flags: [ALLOC, EXECINSTR], addr: 0x100,
     words: [0xFD000001, 0xFD000002, 0x01230002, 0xFD000001]}
  - {name: brv, flags: [ALLOC, EXECINSTR, BREVO], addr: 0x200, word_size: 2,
     words: [0x4800, 0x4CD8, 0xF001]}
symbols: []
)");
    EXPECT_EQ(lines("amp"), (std::vector<Line>{
                                {0x0, "FD000001", ""},
                                {0x4, "FD000002 01230002", "r0 = r1 + 131074;"},
                                {0xC, "FD000001", ""}, // its final word lies past the end
                            }));
    EXPECT_EQ(lines("brv"), (std::vector<Line>{
                                {0x0, "4800", ""},
                                {0x2, "4CD8", "rts;"},
                                {0x4, "F001", ""},
                            }));
}

TEST_F(Gather, BrevoCodeOnWordAddressedMemoryStillAdvances) {
    // A 16-bit unit is less than one 4-octet address unit here: every line
    // must still move on by at least one unit.
    run(R"(
header: {flags: 0x20A}
sections:
  - {name: odd, flags: [ALLOC, EXECINSTR, BREVO], addr: 0x100, word_size: 2,
     words: [0xF001, 0xF001, 0x4CD8, 0x4CD8, 0x4800]}
symbols: []
)");
    const std::vector<Line> got = lines("odd");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].offset, 0u);
    EXPECT_EQ(got[1].offset, 1u);
}

// Octet-addressed code: an object at an odd address splits words.
const char *const octet_fixture = R"(
header: {data: little, flags: 0x217}
sections:
  - {name: pm, flags: [ALLOC, EXECINSTR], addr: 0x80000000, words: [0x04030201, 0x08070605]}
symbols:
  - {name: obj, value: 0x80000001, size: 5, type: OBJECT, section: pm}
  - {name: fn, value: 0x80000006, type: FUNC, section: pm}
)";

TEST_F(Gather, DataLinesCutInsideAWordKeepTheirOctets) {
    run(octet_fixture);
    EXPECT_EQ(lines("pm"), (std::vector<Line>{
                               // Before the object: an instruction block, whose one
                               // instruction runs on into the object.
                               {0x0, "04030201", "if NE Null = r1 + Null + Carry;"},
                               {0x1, "05040302 06", ""},
                               {0x6, "0807", ""}, // too short for an instruction word
                           }));
    EXPECT_EQ(section("pm").symmap.front().second, "<obj-0x1>");
    const DisasmSectionInfo &pm = section("pm");
    EXPECT_EQ(pm.raw_text_size(pm.linemap[1]), 11u);
    EXPECT_EQ(pm.insn(pm.linemap[1]).size(), 1u); // the whole words only
}

TEST_F(Gather, AStreamedListingMakesTheSameLabelsAsItPrints) {
    // The program's own listing keeps its labels as symbol names and makes
    // the text as lines are printed; the labels below are worked out by hand
    // from the fixtures, as the gathered listing's tests above have them.
    const char *const tied = R"(
header: {flags: 0x20A}
sections:
  - {name: "code|1", flags: [ALLOC, EXECINSTR], addr: 0x100, words: [0x01230002, 0x01230002]}
symbols:
  - {name: obj, value: 0x100, size: 4, type: OBJECT, section: "code|1"}
  - {name: zed, value: 0x100, type: FUNC, section: "code|1"}
  - {name: loc, value: 0x100, type: FUNC, binding: LOCAL, section: "code|1"}
  - {name: next, value: 0x101, type: FUNC, binding: LOCAL, section: "code|1"}
)";
    using Labels = std::vector<std::pair<bfd_vma, std::string>>;
    struct Case {
        const char *yaml;
        int32_t start, stop;
        const char *section;
        Labels labels;
    };
    const Case cases[] = {
        {gather_fixture, -1, -1, "code|1", {{0x100, "<f>"}, {0x101, "<table>"}, {0x10B, "<g>"}}},
        // No symbol in the section: its name.
        {gather_fixture, -1, -1, "alpha|2", {{0x300, "<alpha|2>"}}},
        // Started inside the object: the distance from it.
        {gather_fixture, 0x102, 0x10C, "code|1", {{0x102, "<table+0x1>"}, {0x10B, "<g>"}}},
        // Before the first symbol: the distance to it.
        {octet_fixture,
         -1,
         -1,
         "pm",
         {{0x80000000, "<obj-0x1>"}, {0x80000001, "<obj>"}, {0x80000006, "<fn>"}}},
        // Three symbols at one address (the table has loc first): a global
        // function sorts before a local one and both before an object, so
        // the block is zed's, and it is decoded.
        {tied, -1, -1, "code|1", {{0x100, "<zed>"}, {0x101, "<next>"}}},
    };
    options.stream = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << " from " << c.start);
        options.start_address = c.start;
        options.stop_address = c.stop;
        run(c.yaml);
        const DisasmSectionInfo &si = section(c.section);
        LabelCursor cursor(si);
        Labels found;
        for (bfd_vma a = si.section_vma; a < si.section_vma + si.units; ++a)
            if (const std::string *text = cursor.at(a))
                found.emplace_back(a, *text);
        EXPECT_EQ(found, c.labels);
    }
    // The tied block is decoded as zed's, not dumped as obj's data.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cmd->dump_text());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("r0 = r1 + 2;"), std::string::npos) << out;
}

TEST_F(Gather, AStreamedSectionReadInPiecesListsWhatTheWholeSectionDoes) {
    // Octet-addressed PM, little-endian: a plain instruction, then a prefix
    // word and its instruction (one 8-octet line, "r0 = r1 + 65538;", as
    // the decoder's tests have it), over and over: 840 octets, more than a
    // piece's margin, so that small pieces end inside prefixed lines, at
    // labels (fn2 lies on a multiple of 4, 8 and 12 octets) and inside the
    // 40-octet table's data lines.
    std::string yaml = "header: {data: little, flags: 0x217}\nsections:\n"
                       "  - {name: pm, flags: [ALLOC, EXECINSTR], addr: 0x80000000, words: [";
    for (int i = 0; i < 70; ++i)
        yaml += std::string(i ? ", " : "") + "0x01230002, 0xFD000001, 0x01230002";
    yaml += "]}\nsymbols:\n"
            "  - {name: fn, value: 0x80000000, type: FUNC, section: pm}\n"
            "  - {name: tab, value: 0x80000100, size: 40, type: OBJECT, section: pm}\n"
            "  - {name: fn2, value: 0x80000138, type: FUNC, section: pm}\n";
    auto listing = [&](bool stream, uint32_t piece) {
        options.stream = stream;
        options.piece_octets = piece;
        run(yaml);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(cmd->dump_text());
        return testing::internal::GetCapturedStdout();
    };
    const std::string whole = listing(false, 256 << 10);
    // Worked out by hand: the first prefixed line, the table's first data
    // line (words 64 to 67, the first a prefix word; the block runs on to
    // fn2, and a data line's text is empty: padded to the widest line, 10
    // address digits + 35 raw + 8, and 8 more) and fn2's label.
    EXPECT_NE(whole.find("0x80000004        FD000001 01230002"), std::string::npos) << whole;
    EXPECT_NE(whole.find("r0 = r1 + 65538;\n"), std::string::npos);
    EXPECT_NE(
        whole.find("\n <tab>\n0x80000100        FD000001 01230002 01230002 FD000001        \n"),
        std::string::npos)
        << whole;
    EXPECT_NE(whole.find("\n <fn2>\n0x80000138 "), std::string::npos);
    for (const uint32_t piece : {1u, 3u, 4u, 8u, 12u, 100u, 256u << 10}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(listing(true, piece), whole);
    }
}

TEST_F(Gather, ACodeSectionCutShortWhileStreamedIsAnErrorInTextAndJson) {
    // 4,096 words of one instruction: 16 KiB of code, read in 1 KiB pieces,
    // so that most of it is read after the file is cut to its first 64
    // octets (the ELF header alone).
    std::string yaml = "header: {flags: 0x20A}\nsections:\n"
                       "  - {name: code, flags: [ALLOC, EXECINSTR], addr: 0x100, words: [";
    for (int i = 0; i < 4096; ++i)
        yaml += std::string(i ? ", " : "") + "0x01230002";
    yaml += "]}\nsymbols:\n  - {name: f, value: 0x100, type: FUNC, section: code}\n";
    options.stream = true;
    options.piece_octets = 1024;
    for (const bool as_json : {false, true}) {
        SCOPED_TRACE(as_json ? "json" : "text");
        const std::string path = veltro_test::build_file(yaml);
        cmd.reset();
        object.reset();
        file = veltro_test::open_path(path);
        ASSERT_TRUE(file && veltro_test::recognise(file.get()));
        object = std::make_unique<ObjectFile>(adopt_recognised(file.get(), "x"));
        cmd = std::make_unique<DisasmInfo>(*object, options, diagnostics, ctx);
        ASSERT_TRUE(cmd->gather());
        ASSERT_EQ(truncate(path.c_str(), 64), 0);
        Status status;
        testing::internal::CaptureStdout();
        if (as_json) {
            const json::Object::Member member = cmd->dump_json();
            std::ostringstream out;
            json::Writer::write(member.element, out);
            const std::function<Status()> check = cmd->json_check();
            ASSERT_TRUE(check);
            status = check();
        } else {
            status = cmd->dump_text();
        }
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().text().find("a code section can no longer be read"),
                  std::string::npos)
            << status.error().text();
        std::remove(path.c_str());
    }
}

#endif // SEXTANT_HAVE_ELFGEN

} // namespace

} // namespace sextant
