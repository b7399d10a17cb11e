// The process heap on transparent huge pages (glibc's malloc).
#include "base/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "base/address_sanitizer.h"

namespace sextant::heap {

namespace {

// glibc's largest mmap threshold on 64-bit hosts, and its default top pad.
constexpr int kMmapThresholdMax = 32 << 20;
constexpr int kDefaultTopPad = 128 << 10;
// A request larger than any free block the heap is likely to hold, so that
// it is taken from the top and the heap grows.
constexpr std::size_t kProbe = std::size_t{16} << 20;

constexpr bool kOwnAllocator = !build::kAddressSanitizer;

std::uintptr_t round_down(std::uintptr_t p, std::uintptr_t unit) {
    return p / unit * unit;
}

} // namespace

void prefer_huge_pages(std::size_t bytes) {
    if (!kOwnAllocator || sizeof(void *) < 8 || bytes > INT_MAX)
        return;
    // Large blocks from the heap rather than from mappings of their own, and
    // no trimming: a heap shrunk and grown again would lose the advice.
    if (!mallopt(M_MMAP_THRESHOLD, kMmapThresholdMax) || !mallopt(M_TRIM_THRESHOLD, INT_MAX))
        return;
    void *const before = sbrk(0);
    if (before == reinterpret_cast<void *>(-1))
        return;
    mallopt(M_TOP_PAD, static_cast<int>(bytes));
    // Volatile: a block allocated and freed unused may be elided altogether.
    void *volatile probe = std::malloc(kProbe);
    mallopt(M_TOP_PAD, kDefaultTopPad);
    void *const after = sbrk(0);
    const auto first = reinterpret_cast<std::uintptr_t>(static_cast<void *>(probe));
    std::free(probe);
    if (after <= before || first == 0)
        return;
    // From where the probe was cut, the start of the free space the next
    // blocks come from, which lies below the old end of the heap.  The
    // kernel fills only whole aligned 2 MiB pieces with huge pages, so the
    // range need not be aligned to them.
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return;
    const std::uintptr_t lo = round_down(std::min(first, reinterpret_cast<std::uintptr_t>(before)),
                                         static_cast<std::uintptr_t>(page));
    const std::uintptr_t hi = reinterpret_cast<std::uintptr_t>(after);
    if (hi > lo)
        madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_HUGEPAGE);
}

} // namespace sextant::heap
