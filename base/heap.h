// The process heap on transparent huge pages.
//
// Reading a large image fills tens of megabytes of fresh heap (BFD's symbol
// table, the commands' records), and taken 4 KiB page by page that costs one
// page fault per page: on a virtual machine the faults cost more than the
// work done in the pages.  Marked for huge pages, the heap is filled 2 MiB
// per fault instead.
#pragma once

#include <cstddef>

namespace sextant::heap {

// Grows the heap by `bytes` of address space in one step, marks that range
// for transparent huge pages and keeps blocks up to 32 MiB (the C library's
// limit) on the heap and the heap from shrinking, so that later blocks land
// in the marked range.  Only address space is taken; pages are filled as
// they are touched.  Advice only: when the C library, the kernel or a
// sanitizer's allocator does not go along, the heap works as before.
void prefer_huge_pages(std::size_t bytes);

} // namespace sextant::heap
