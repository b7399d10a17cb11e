// The gathered models a companion program reads through the library (memory
// budgets, an HTML report): memusage regions and per-file totals, symlist
// constants, the data layout.  Expected values are worked out by hand from
// each fixture, as the comments say.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "diff/image.h"
#include "map/commands/datadump.h"
#include "map/commands/memusage.h"
#include "map/commands/symlist.h"
#include "tests/unit/veltro_fixture.h"

#ifdef SEXTANT_HAVE_ELFGEN

namespace sextant {

namespace {

using veltro_test::BfdPtr;
using veltro_test::open_dsp;

// Machine 2: word-addressed data of 24 bits, 4 file octets per word.
constexpr const char *kRegions = R"(
header: {flags: 0x202}
sections:
  - {name: "dm|1", type: NOBITS, flags: [ALLOC, WRITE], addr: 0, size: 40}
  - {name: "dm|2", type: NOBITS, flags: [ALLOC, WRITE], addr: 20, size: 40}
  - {name: "twice|1", type: NOBITS, flags: [ALLOC, WRITE], addr: 0x80, size: 16}
  - {name: "twice|2", type: NOBITS, flags: [ALLOC, WRITE], addr: 0x80, size: 24}
symbols:
  - {name: "$dm.__Base", value: 0, section: ABS}
  - {name: "$dm.__Size", value: 100, section: ABS}
  - {name: "$twice.__Base", value: 0x80, section: ABS}
  - {name: "$twice.__Size", value: 16, section: ABS}
)";

// Where the gathers' warnings go (none of these fixtures has any).
Diagnostics sink{"sextant"};

// The recognised file as the driver hands it to a gather.
ObjectFile object_of(const BfdPtr &b) {
    return adopt_recognised(b.get(), "f");
}

TEST(Models, MemusageRegionsCarrySizesFreeBlocksAndTheLargestGap) {
    BfdPtr b = open_dsp(kRegions);
    ASSERT_TRUE(b);
    Expected<MemusageModel> m = gather_memusage(object_of(b), {}, sink);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->stopped);
    ASSERT_EQ(m->memories.size(), 2u);
    const MemoryUsage &data = m->memories[0];
    EXPECT_EQ(data.state, MemoryUsage::complete);
    ASSERT_EQ(data.regions.size(), 2u);
    // dm: 40 and 40 octets are 10 words each at 0 and 20 of 0..100: used 20,
    // gaps 10..20 and 30..100, the larger 70 words.
    const RegionUsage &dm = data.regions[0];
    EXPECT_EQ(dm.name, "dm");
    EXPECT_EQ(dm.octets_per_unit, 4u);
    EXPECT_EQ(dm.base, 0u);
    EXPECT_EQ(dm.size, 100u);
    EXPECT_EQ(dm.used, 20u);
    EXPECT_EQ(dm.free, 80);
    EXPECT_EQ(dm.free_blocks, 2u);
    EXPECT_EQ(dm.largest_free_block, 70u);
    // twice: 4 + 6 words used; the block at 0x80 is the later section (6
    // words) of 0x80..0x90, one gap of 10.
    const RegionUsage &twice = data.regions[1];
    EXPECT_EQ(twice.used, 10u);
    EXPECT_EQ(twice.free, 6);
    EXPECT_EQ(twice.free_blocks, 1u);
    EXPECT_EQ(twice.largest_free_block, 10u);
    EXPECT_EQ(data.used, 30u);
    EXPECT_EQ(data.size, 116u);
    EXPECT_EQ(data.free, 86);
    EXPECT_EQ(data.free_blocks, 3u);
    // No code sections: the code memory has nothing to sum.
    EXPECT_EQ(m->memories[1].type, common::CODE);
    EXPECT_EQ(m->memories[1].state, MemoryUsage::no_sections);
}

TEST(Models, MemusageFreeListIsTheGapsTheCountCounts) {
    // kRegions by hand: dm holds 10 words at 0 and 10 at 20 of 0..100, so
    // the gaps are 10..20 and 30..100; twice keeps the later section at 0x80
    // (6 words) of 0x80..0x90, one gap 0x86..0x90.
    BfdPtr b = open_dsp(kRegions);
    ASSERT_TRUE(b);
    Expected<MemusageModel> m = gather_memusage(object_of(b), {}, sink);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->regions.size(), 2u);
    auto gaps = [](const RegionResult &r) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const FreeBlock &g : r.usage->free_list)
            out.emplace_back(g.start, g.size);
        return out;
    };
    using Gaps = std::vector<std::pair<uint32_t, uint32_t>>;
    ASSERT_TRUE(m->regions[0].measured());
    EXPECT_EQ(gaps(m->regions[0]), (Gaps{{10, 10}, {30, 70}}));
    ASSERT_TRUE(m->regions[1].measured());
    EXPECT_EQ(gaps(m->regions[1]), (Gaps{{0x86, 10}}));
    // The text's rows read the same list.
    EXPECT_EQ(m->memories[0].regions[0].free_list.size(), m->memories[0].regions[0].free_blocks);
}

TEST(Models, SplitMemusageAndSymlistOutliveTheirFile) {
    // The models own their names: they are read after the file is closed
    // (under AddressSanitizer a name left in the file's memory is caught).
    // By hand: dm|1 is 40 octets = 10 words at 0x10; `counter` runs from
    // 0x10 to `table` at 0x14 (4 words), the local `table` to the section's
    // end (6 words); K is the one constant.
    BfdPtr b = open_dsp(R"(
header: {flags: 0x202}
sections:
  - {name: "dm|1", type: NOBITS, flags: [ALLOC, WRITE], addr: 0x10, size: 40}
symbols:
  - {name: counter, value: 0x10, type: OBJECT, section: "dm|1"}
  - {name: table, value: 0x14, type: OBJECT, binding: LOCAL, section: "dm|1"}
  - {name: K, value: 42, section: ABS}
)");
    ASSERT_TRUE(b);
    Expected<MemusageModel> split = gather_memusage(object_of(b), {.split_by_file = true}, sink);
    Expected<SymlistModel> list = gather_symlist(object_of(b), {}, sink);
    b.reset();
    ASSERT_TRUE(split);
    ASSERT_EQ(split->symbols.size(), 2u);
    EXPECT_EQ(split->symbols[0].name, "counter");
    EXPECT_EQ(split->symbols[0].address, 0x10u);
    EXPECT_EQ(split->symbols[0].len, 4u);
    EXPECT_FALSE(split->symbols[0].local);
    EXPECT_EQ(split->symbols[1].name, "table");
    EXPECT_EQ(split->symbols[1].address, 0x14u);
    EXPECT_EQ(split->symbols[1].len, 6u);
    EXPECT_TRUE(split->symbols[1].local);
    ASSERT_TRUE(list);
    // Variables by address, then constants.
    ASSERT_EQ(list->symbols.size(), 3u);
    EXPECT_STREQ(list->name(list->symbols[0]), "counter");
    EXPECT_EQ(list->section_name(list->symbols[0]), "dm|1");
    EXPECT_STREQ(list->name(list->symbols[1]), "table");
    EXPECT_STREQ(list->name(list->symbols[2]), "K");
    EXPECT_EQ(list->symbols[2].cat, SymlistSymbol::CONSTANT);
    EXPECT_EQ(list->section_name(list->symbols[2]), "*ABS*");
}

TEST(Models, MemusageSummaryRecordsWhereItStoppedAndKeepsTheSections) {
    // $dm.__Size is missing: the summary stops at the data memory, while the
    // section list (what the JSON shows) is whole.
    BfdPtr b = open_dsp(R"(
header: {flags: 0x202}
sections:
  - {name: "dm|1", type: NOBITS, flags: [ALLOC, WRITE], addr: 0, size: 40}
symbols:
  - {name: "$dm.__Base", value: 0, section: ABS}
)");
    ASSERT_TRUE(b);
    Expected<MemusageModel> m = gather_memusage(object_of(b), {}, sink);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->stopped);
    EXPECT_EQ(m->stopped->text(),
              "failed to find size symbol `$dm.__Size' for region `dm', is elf corrupt?");
    ASSERT_EQ(m->memories.size(), 1u);
    EXPECT_EQ(m->memories[0].state, MemoryUsage::stopped);
    ASSERT_EQ(m->sections.size(), 1u);
    EXPECT_EQ(m->sections[0].total_bytes, 10u);
}

TEST(Models, MemusageMeasuresEveryRegionOnItsOwn) {
    // `bad` (file order first, name order first) has no $bad.__Size; `dm` and
    // the code region `pm` are still measured, and `ovl` fails on its own
    // overlapping sections.  By hand (machine 2: 4 octets a word): dm 40
    // octets = 10 of 64 words at 0, one free block of 54; pm 8 octets = 2 of
    // 16 words at 0x100, free 14 in one block.
    BfdPtr b = open_dsp(R"(
header: {flags: 0x202}
sections:
  - {name: "bad|1", type: NOBITS, flags: [ALLOC, WRITE], addr: 0x400, size: 8}
  - {name: "dm|1", type: NOBITS, flags: [ALLOC, WRITE], addr: 0, size: 40}
  - {name: "ovl|1", type: NOBITS, flags: [ALLOC, WRITE], addr: 0x800, size: 16}
  - {name: "ovl|2", type: NOBITS, flags: [ALLOC, WRITE], addr: 0x801, size: 16}
  - {name: "pm|1", flags: [ALLOC, EXECINSTR], addr: 0x100, words: [1, 2]}
symbols:
  - {name: "$bad.__Base", value: 0x400, section: ABS}
  - {name: "$dm.__Base", value: 0, section: ABS}
  - {name: "$dm.__Size", value: 64, section: ABS}
  - {name: "$ovl.__Base", value: 0x800, section: ABS}
  - {name: "$ovl.__Size", value: 64, section: ABS}
  - {name: "$pm.__Base", value: 0x100, section: ABS}
  - {name: "$pm.__Size", value: 16, section: ABS}
)");
    ASSERT_TRUE(b);
    Expected<MemusageModel> m = gather_memusage(object_of(b), {}, sink);
    ASSERT_TRUE(m);
    // The text still stops at the first region it cannot measure.
    ASSERT_TRUE(m->stopped);
    EXPECT_EQ(m->stopped->text(),
              "failed to find size symbol `$bad.__Size' for region `bad', is elf corrupt?");
    ASSERT_EQ(m->regions.size(), 4u);
    const RegionResult &bad = m->regions[0], &dm = m->regions[1], &ovl = m->regions[2],
                       &pm = m->regions[3];
    EXPECT_EQ(bad.name, "bad");
    EXPECT_FALSE(bad.measured());
    EXPECT_EQ(bad.missing_symbol, "$bad.__Size");
    EXPECT_EQ(ovl.name, "ovl");
    ASSERT_TRUE(ovl.error);
    EXPECT_EQ(ovl.error->text(),
              "sections at 0x800 (4 units) and 0x801 overlap in region `ovl', is elf corrupt?");
    EXPECT_TRUE(ovl.missing_symbol.empty());
    ASSERT_TRUE(dm.measured());
    EXPECT_EQ(dm.type, common::DATA);
    EXPECT_EQ(dm.usage->used, 10u);
    EXPECT_EQ(dm.usage->free, 54);
    EXPECT_EQ(dm.usage->free_blocks, 1u);
    EXPECT_EQ(dm.usage->largest_free_block, 54u);
    ASSERT_TRUE(pm.measured());
    EXPECT_EQ(pm.type, common::CODE);
    EXPECT_EQ(pm.name, "pm");
    EXPECT_EQ(pm.usage->used, 2u);
    EXPECT_EQ(pm.usage->largest_free_block, 14u);
}

TEST(Models, SymlistKeepsSixtyFourBitConstantsExact) {
    // K = hi << 32 | lo = 0x00200001'00000001 = 9007203549708289, above 2^53
    // where a double would round it; A is a 32-bit -1.
    BfdPtr b = open_dsp(R"(
header: {flags: 0x202}
symbols:
  - {name: K, value: 0x10000000, section: ABS}
  - {name: "K?int64_lo", value: 1, section: ABS}
  - {name: "K?int64_hi", value: 0x00200001, section: ABS}
  - {name: A, value: 0xFFFFFFFF, section: ABS}
)");
    ASSERT_TRUE(b);
    Expected<SymlistModel> m = gather_symlist(object_of(b), {}, sink);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->symbols.size(), 2u);
    // Constants sort by value: -1 before K.
    EXPECT_STREQ(m->name(m->symbols[0]), "A");
    EXPECT_EQ(m->symbols[0].integer_value(), -1);
    EXPECT_STREQ(m->name(m->symbols[1]), "K");
    EXPECT_EQ(m->symbols[1].type, SymlistSymbol::BIGINT);
    EXPECT_EQ(m->symbols[1].integer_value(), INT64_C(9007203549708289));
    EXPECT_TRUE(m->location(m->symbols[1]).filename.empty());
}

TEST(Models, SymlistMissingCompanionIsAnError) {
    BfdPtr b = open_dsp(R"(
header: {flags: 0x202}
symbols:
  - {name: K, value: 0x10000000, section: ABS}
  - {name: "K?int64_lo", value: 1, section: ABS}
)");
    ASSERT_TRUE(b);
    Expected<SymlistModel> m = gather_symlist(object_of(b), {}, sink);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), "Error: can't find required symbols to decode bigint");
}

TEST(Models, DatadumpLayoutOutlivesTheCommandThatGatheredIt) {
    // Two variables of region dm: a at 0 (2 words) bounded by b at 2 (1 word
    // to the section's end); 24-bit words stored in 4 octets, big-endian, so
    // 3 real octets per word.
    BfdPtr b = open_dsp(R"(
header: {flags: 0x202}
sections:
  - {name: "dm|1", flags: [ALLOC, WRITE], addr: 0, word_size: 3, words: [0x010203, 0x040506, 0x070809]}
symbols:
  - {name: a, value: 0, type: OBJECT, section: "dm|1"}
  - {name: b, value: 2, type: OBJECT, section: "dm|1"}
)");
    ASSERT_TRUE(b);
    Expected<DatadumpModel> m = gather_datadump(object_of(b), {}, sink);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->symbols.size(), 2u);
    const DatadumpSymbolInfo &a = m->symbols[0];
    EXPECT_EQ(a.region_name, "dm");
    EXPECT_EQ(a.names, std::vector<std::string>{"a"});
    EXPECT_EQ(a.addr, 0u);
    EXPECT_EQ(a.len, 6u);
    std::string hex;
    a.data.hex_append(hex, "");
    EXPECT_EQ(hex, "010203040506");
    EXPECT_EQ(m->symbols[1].addr, 2u);
    EXPECT_EQ(m->symbols[1].len, 3u);
}

TEST(Models, DatadumpBatchesOfAnySizeGiveTheSameLayout) {
    // Worked out by hand: words of 3 real octets stored in 4, one address
    // unit a word.  Region dm (dm|1, 6 words at 0) holds a and a2 at 0, b at
    // 2, c at 3 and d at 5; ".L0x" at 1 is never kept, so it bounds nothing.
    // Region dmx (dmx|1, 2 words at 0x100) holds x and y.  The symbols are
    // out of address order in the table.  A variable runs to the next kept
    // symbol of its region, the last to its section's end.  Batches of 1, 2
    // or 3 symbols split region dm by address (a and a2, one address, stay
    // together); the default holds everything in one batch.
    BfdPtr b = open_dsp(R"(
header: {flags: 0x202}
sections:
  - {name: "dm|1", flags: [ALLOC, WRITE], addr: 0, word_size: 3, words: [0x010101, 0x020202, 0x030303, 0x040404, 0x050505, 0x060606]}
  - {name: "dmx|1", flags: [ALLOC, WRITE], addr: 0x100, word_size: 3, words: [0x0A0A0A, 0x0B0B0B]}
symbols:
  - {name: y, value: 0x101, type: OBJECT, section: "dmx|1"}
  - {name: c, value: 3, type: OBJECT, section: "dm|1"}
  - {name: a, value: 0, type: OBJECT, section: "dm|1"}
  - {name: ".L0x", value: 1, section: "dm|1"}
  - {name: a2, value: 0, type: OBJECT, section: "dm|1"}
  - {name: d, value: 5, type: OBJECT, section: "dm|1"}
  - {name: b, value: 2, type: OBJECT, section: "dm|1"}
  - {name: x, value: 0x100, type: OBJECT, section: "dmx|1"}
)");
    ASSERT_TRUE(b);
    struct Variable {
        std::vector<std::string> names;
        uint32_t addr;
        const char *hex;
    };
    const std::vector<Variable> expected = {
        {{"a", "a2"}, 0, "010101020202"}, {{"b"}, 2, "030303"},   {{"c"}, 3, "040404050505"},
        {{"d"}, 5, "060606"},             {{"x"}, 0x100, "0A0A0A"}, {{"y"}, 0x101, "0B0B0B"},
    };
    const char *const text = "\n"
                             "------------------------------------------------------------------------\n"
                             "Region: dm\n"
                             "------------------------------------------------------------------------\n"
                             "0x0000\ta\n0x0000\ta2\n        010101 020202 \n\n"
                             "0x0002\tb\n        030303 \n\n"
                             "0x0003\tc\n        040404 050505 \n\n"
                             "0x0005\td\n        060606 \n\n"
                             "\n"
                             "------------------------------------------------------------------------\n"
                             "Region: dmx\n"
                             "------------------------------------------------------------------------\n"
                             "0x0100\tx\n        0A0A0A \n\n"
                             "0x0101\ty\n        0B0B0B \n\n";
    for (size_t limit : {size_t{1}, size_t{2}, size_t{3}, DatadumpOptions().batch_symbols}) {
        DatadumpOptions options;
        options.batch_symbols = limit;
        Expected<DatadumpModel> m = gather_datadump(object_of(b), options, sink);
        ASSERT_TRUE(m) << limit;
        ASSERT_EQ(m->symbols.size(), expected.size()) << limit;
        for (size_t i = 0; i < expected.size(); ++i) {
            const DatadumpSymbolInfo &v = m->symbols[i];
            std::string hex;
            v.data.hex_append(hex, "");
            EXPECT_EQ(v.names, expected[i].names) << limit << " " << i;
            EXPECT_EQ(v.addr, expected[i].addr) << limit << " " << i;
            EXPECT_EQ(hex, expected[i].hex) << limit << " " << i;
        }

        const ObjectFile file = object_of(b);
        DataDump command(file, options);
        ASSERT_TRUE(command.gather()) << limit;
        testing::internal::CaptureStdout();
        const Status listed = command.dump_text();
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), text) << limit;
        EXPECT_TRUE(listed) << limit;
    }
}

TEST(Models, ComparisonFiguresCarryWhereEachRegionLies) {
    // kRegions by hand (see the free-list test): dm starts at 0 with dm|1
    // (10 words at 0) and dm|2 (10 at 20), gaps 10..20 and 30..100; twice
    // starts at 0x80 with twice|1 (4 words) and twice|2 (6 words) both at
    // 0x80, one gap 0x86..0x90.  Data words are 4 octets; no code sections.
    using Spans = std::vector<std::tuple<std::string, uint64_t, uint64_t>>;
    auto spans = [](const std::vector<diff::RegionLayout::Span> &v) {
        Spans out;
        for (const diff::RegionLayout::Span &x : v)
            out.emplace_back(x.name, x.start, x.size);
        return out;
    };
    BfdPtr b = open_dsp(kRegions);
    ASSERT_TRUE(b);
    Expected<diff::Models> m = diff::gather_models(object_of(b), "f", {}, sink);
    ASSERT_TRUE(m);
    const diff::Image img = diff::image_of("f", *m);
    ASSERT_EQ(img.regions.size(), 2u);
    ASSERT_EQ(img.layouts.size(), 2u);
    EXPECT_EQ(img.layouts[0].start, 0u);
    EXPECT_EQ(spans(img.layouts[0].sections), (Spans{{"dm|1", 0, 10}, {"dm|2", 20, 10}}));
    EXPECT_EQ(spans(img.layouts[0].free_list), (Spans{{"", 10, 10}, {"", 30, 70}}));
    EXPECT_EQ(img.layouts[1].start, 0x80u);
    EXPECT_EQ(spans(img.layouts[1].sections), (Spans{{"twice|1", 0x80, 4}, {"twice|2", 0x80, 6}}));
    EXPECT_EQ(spans(img.layouts[1].free_list), (Spans{{"", 0x86, 10}}));
    EXPECT_EQ(img.data_unit, 4u);
    EXPECT_EQ(img.code_unit, 0u);

    // An object file has no region bounds: no regions to compare, but its
    // data memory is still there, in words.
    BfdPtr o = open_dsp(R"(
header: {type: REL, flags: 0x202}
sections:
  - {name: "dm|1", type: NOBITS, flags: [ALLOC, WRITE], addr: 0, size: 40}
)");
    ASSERT_TRUE(o);
    Expected<diff::Models> om = diff::gather_models(object_of(o), "o", {}, sink);
    ASSERT_TRUE(om);
    const diff::Image obj = diff::image_of("o", *om);
    EXPECT_TRUE(obj.regions.empty());
    EXPECT_TRUE(obj.layouts.empty());
    EXPECT_EQ(obj.data_unit, 4u);
}

} // namespace

} // namespace sextant

#endif
