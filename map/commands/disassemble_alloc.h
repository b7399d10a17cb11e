// Storage for the listing's large arrays (lines, instruction texts, section
// contents): tens of megabytes written once, front to back.
//
// Taken 4 KiB page by page, such an array costs one page fault per page, and
// on a virtual machine a fault costs microseconds: a listing of a million
// lines spent more time in faults than in decoding.  Arrays from a few
// megabytes up are therefore mapped on their own, aligned to 2 MiB and marked
// for transparent huge pages, which the kernel then fills 2 MiB at a time.
// Elements are default-initialised: octets read from the file are not zeroed
// first.  Under AddressSanitizer everything comes from the ordinary heap, so
// that the sanitizer sees every array.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/address_sanitizer.h"

namespace sextant::listing_memory {

constexpr bool kMapped = !build::kAddressSanitizer;

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Smaller arrays gain little and would waste most of a huge page.
constexpr std::size_t kMappedFrom = std::size_t{4} << 20;

inline std::size_t mapped_size(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

inline void *allocate(std::size_t bytes) {
    if (!kMapped || bytes < kMappedFrom)
        return ::operator new(bytes);
    const std::size_t size = mapped_size(bytes);
    // Map a huge page more than needed and trim both ends to the alignment.
    void *raw =
        mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    char *const start = static_cast<char *>(raw);
    char *const aligned =
        start + (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
    if (aligned > start)
        munmap(start, static_cast<std::size_t>(aligned - start));
    char *const end = start + size + kHugePage;
    if (end > aligned + size)
        munmap(aligned + size, static_cast<std::size_t>(end - (aligned + size)));
    // Only advice: without huge pages the mapping works all the same.
    madvise(aligned, size, MADV_HUGEPAGE);
    return aligned;
}

inline void release(void *p, std::size_t bytes) noexcept {
    if (p == nullptr)
        return;
    if (!kMapped || bytes < kMappedFrom)
        ::operator delete(p);
    else
        munmap(p, mapped_size(bytes));
}

template <typename T> struct Allocator {
    using value_type = T;
    Allocator() noexcept = default;
    template <typename U> Allocator(const Allocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return static_cast<T *>(listing_memory::allocate(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { release(p, n * sizeof(T)); }
    // Default-initialise (resize leaves octets to be overwritten unzeroed).
    template <typename U> void construct(U *p) noexcept(noexcept(::new (p) U)) { ::new (p) U; }
    template <typename U, typename... Args> void construct(U *p, Args &&...args) {
        ::new (p) U(std::forward<Args>(args)...);
    }
    template <typename U> bool operator==(const Allocator<U> &) const noexcept { return true; }
};

template <typename T> using Vector = std::vector<T, Allocator<T>>;

// For a large array held only for a moment: mapped on its own whatever its
// size, so that freeing it gives its pages back rather than leaving a hole in
// the heap that the longer-lived blocks after it would hold open.
inline void *allocate_apart(std::size_t bytes) {
    if (!kMapped || bytes == 0)
        return ::operator new(bytes);
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

inline void release_apart(void *p, std::size_t bytes) noexcept {
    if (p == nullptr)
        return;
    if (!kMapped || bytes == 0)
        ::operator delete(p);
    else
        munmap(p, bytes);
}

template <typename T> struct ApartAllocator : Allocator<T> {
    ApartAllocator() noexcept = default;
    template <typename U> ApartAllocator(const ApartAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return static_cast<T *>(allocate_apart(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { release_apart(p, n * sizeof(T)); }
};

template <typename T> using ApartVector = std::vector<T, ApartAllocator<T>>;

// Reserves room for n elements when the address space is to be had; a
// reservation is only a hint, and without it the array grows as it fills.
template <typename Vector> void reserve_hint(Vector &v, std::size_t n) {
    try {
        v.reserve(n);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
}

} // namespace sextant::listing_memory
