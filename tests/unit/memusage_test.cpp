// Free-block counting of the memory usage report, and the errors for blocks
// that overlap or run past their region.  The reports themselves are
// covered end to end (tests/e2e/cases/memusage).
#include "map/commands/memusage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace sextant {

namespace {

RegionMemusage region(uint32_t base, uint32_t length,
                      std::initializer_list<std::pair<const uint32_t, uint32_t>> blocks) {
    RegionMemusage mu;
    mu.start_vma = base;
    mu.length = length;
    mu.blocks = blocks;
    return mu;
}

TEST(MemUsageFreeBlocks, CountsGapsBeforeBetweenAndAfterBlocks) {
    // `largest` is the widest gap in units, worked out from the layout: a gap
    // before a block below the base has no width.
    struct Case {
        const char *what;
        RegionMemusage mu;
        unsigned free;
        uint32_t largest;
    };
    const Case cases[] = {
        {"gap between and after", region(0, 100, {{0, 10}, {20, 10}}), 2, 70},
        {"gap between only", region(0, 30, {{0, 10}, {20, 10}}), 1, 10},
        {"whole region", region(0, 30, {{0, 30}}), 0, 0},
        {"adjacent blocks", region(0, 30, {{0, 10}, {10, 20}}), 0, 0},
        {"gap before", region(0x100, 0x20, {{0x110, 0x10}}), 1, 0x10},
        {"gaps around", region(0x100, 0x40, {{0x110, 0x10}}), 2, 0x20},
        {"empty block", region(0, 10, {{0, 0}}), 1, 10},
        // A block below the base still counts one gap before it.
        {"block below base", region(0x10, 0x10, {{0x8, 0x18}}), 1, 0},
        // Ends reaching 2^32 must not wrap to a small number.
        {"region up to 2^32", region(0x80000000, 0x80000000, {{0x80000000, 0x10}}), 1,
         0x7FFFFFF0},
        {"block up to 2^32", region(0xFFFFFF00, 0x100, {{0xFFFFFF00, 0x100}}), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Expected<FreeSpace> space = MemUsage::num_free_blocks("r", c.mu);
        ASSERT_TRUE(space);
        EXPECT_EQ(space->blocks, c.free);
        EXPECT_EQ(space->largest, c.largest);
    }
}

TEST(MemUsageFreeBlocks, ListsEachCountedGap) {
    // Starts and sizes by hand from each layout; a block below the base
    // leaves a gap of no width at the base, which the count includes.
    using Gaps = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        const char *what;
        RegionMemusage mu;
        Gaps gaps;
    };
    const Case cases[] = {
        {"between and after", region(0, 100, {{0, 10}, {20, 10}}), {{10, 10}, {30, 70}}},
        {"around", region(0x100, 0x40, {{0x110, 0x10}}), {{0x100, 0x10}, {0x120, 0x20}}},
        {"block below base", region(0x10, 0x10, {{0x8, 0x18}}), {{0x10, 0}}},
        {"up to 2^32", region(0x80000000, 0x80000000, {{0x80000000, 0x10}}),
         {{0x80000010, 0x7FFFFFF0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Expected<FreeSpace> space = MemUsage::num_free_blocks("r", c.mu);
        ASSERT_TRUE(space);
        Gaps got;
        for (const FreeBlock &g : space->gaps)
            got.emplace_back(g.start, g.size);
        EXPECT_EQ(got, c.gaps);
        EXPECT_EQ(space->blocks, got.size());
    }
}

TEST(MemUsageFreeBlocks, BrokenLayoutsAreErrorsNamingTheRegion) {
    struct Case {
        const char *region;
        RegionMemusage mu;
        const char *message;
    };
    const Case cases[] = {
        {"dm1", region(0, 100, {{0, 12}, {10, 5}}),
         "sections at 0x0 (12 units) and 0xA overlap in region `dm1', is elf corrupt?"},
        {"dm2", region(0x10, 0x20, {{0x20, 0x11}}),
         "section at 0x20 (17 units) ends past the end 0x30 of region `dm2', is elf corrupt?"},
        // A block wrapping past 2^32 ends past any region.
        {"pm", region(0xFFFFFF00, 0x100, {{0xFFFFFFF0, 0x20}}),
         "section at 0xFFFFFFF0 (32 units) ends past the end 0x100000000 of region `pm', is elf "
         "corrupt?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.region);
        Expected<FreeSpace> space = MemUsage::num_free_blocks(c.region, c.mu);
        ASSERT_FALSE(space);
        EXPECT_EQ(space.error().text(), c.message);
    }
}

TEST(MemUsageRegionSummary, MixedAddressUnitsStopTheSummary) {
    // The ELF rules give every section of one memory the same unit; a list
    // that breaks this cannot be summed in one unit.
    MemusageSectionInfo words{"dm|1", "dm", {}, 4, 8, common::DATA, false, 0};
    MemusageSectionInfo octets{"dm2", "dm2", {}, 1, 8, common::DATA, false, 0x100};
    std::optional<Error> error;
    MemoryUsage memory =
        MemUsage::summarise_memory({&words, &octets}, common::SymbolIndex(), error);
    EXPECT_EQ(memory.state, MemoryUsage::stopped);
    EXPECT_TRUE(memory.regions.empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "section `dm2' of region `dm2' has 1 octets per address unit, "
                             "section `dm|1' of region `dm' has 4, is elf corrupt?");
}

} // namespace

} // namespace sextant
