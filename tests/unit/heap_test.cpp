// The heap's huge-page reservation: blocks allocated afterwards lie in a
// mapping marked for transparent huge pages; and the listing's own mapped
// arrays.
#include "base/heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/address_sanitizer.h"
#include "map/commands/disassemble_alloc.h"

namespace sextant {

namespace {

constexpr bool kSanitized = build::kAddressSanitizer;

// The VmFlags line of the mapping that holds `p`, or "" when none does.
std::string vm_flags_at(const void *p) {
    const auto addr = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 &&
            line.find(':') > line.find(' ')) {
            inside = lo <= addr && addr < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line + " ";
        }
    }
    return "";
}

TEST(HeapTest, LaterBlocksLieInAMappingMarkedForHugePages) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
    if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0)
        GTEST_SKIP() << "the kernel has no transparent huge pages";

    heap::prefer_huge_pages(std::size_t{256} << 20);
    // 8 MiB: without the reservation a block this large gets a mapping of
    // its own, which nobody marks.
    auto block = std::make_unique<char[]>(std::size_t{8} << 20);
    char *volatile where = block.get();
    const std::string flags = vm_flags_at(where);
    ASSERT_NE(flags, "") << "no mapping holds the block";
    EXPECT_NE(flags.find(" hg "), std::string::npos) << flags;
}

// The listing's large arrays get mappings of their own, aligned for huge
// pages and marked for them; small ones stay on the heap.
TEST(ListingMemoryTest, LargeArraysLieOnAlignedMarkedMappings) {
    if (kSanitized)
        GTEST_SKIP() << "under the sanitizer every array comes from its heap";
    if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0)
        GTEST_SKIP() << "the kernel has no transparent huge pages";

    listing_memory::Vector<uint32_t> lines;
    lines.reserve(listing_memory::kMappedFrom); // four times the threshold in octets
    lines.push_back(7);
    const auto at = reinterpret_cast<std::uintptr_t>(lines.data());
    EXPECT_EQ(at % listing_memory::kHugePage, 0u);
    const std::string flags = vm_flags_at(lines.data());
    ASSERT_NE(flags, "") << "no mapping holds the array";
    EXPECT_NE(flags.find(" hg "), std::string::npos) << flags;
    // Released whole when the vector goes: the mapping is gone.
    const void *const gone = lines.data();
    listing_memory::Vector<uint32_t>().swap(lines);
    EXPECT_EQ(vm_flags_at(gone), "");
}

// A reservation the address space cannot hold is dropped, and the array
// still fills.
TEST(ListingMemoryTest, AnImpossibleReservationIsOnlyAHint) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer reports an impossible allocation instead of failing it";
    listing_memory::Vector<char> text;
    listing_memory::reserve_hint(text, std::size_t{1} << 60);
    EXPECT_LT(text.capacity(), std::size_t{1} << 60);
    text.insert(text.end(), {'a', 'b'});
    EXPECT_EQ(std::string(text.begin(), text.end()), "ab");
}

} // namespace

} // namespace sextant
