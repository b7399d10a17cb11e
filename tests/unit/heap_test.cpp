// The heap's huge-page reservation: blocks allocated afterwards lie in a
// mapping marked for transparent huge pages.
#include "map/heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "map/address_sanitizer.h"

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

} // namespace
