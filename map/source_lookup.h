// Source locations of addresses from the DWARF line information, through the
// ELF layer's nearest-line lookup, memoised per (section, offset) so that
// symbols sharing an address cost one lookup.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <unordered_map>

#include "map/common.h"

class SourceLookup {
  public:
    // `syms` is the loaded, null-terminated symbol table (may be null); both
    // the handle and the table are borrowed.
    SourceLookup(bfd *abfd, asymbol **syms) : abfd(abfd), syms(syms) {}

    // Looks up `offset` (in address units) inside `sec`.  On success fills
    // `loc`: the file name made canonical (empty when none came back), the
    // function name only when a file name came back too, and the line.
    // Returns false, leaving `loc` untouched, when nothing is known.
    bool find(asection *sec, bfd_vma offset, Common::source_location &loc);

  private:
    struct key {
        const asection *sec;
        bfd_vma offset;
        bool operator==(const key &other) const = default;
    };
    struct key_hash {
        size_t operator()(const key &k) const {
            return std::hash<const void *>()(k.sec) ^ (std::hash<bfd_vma>()(k.offset) * 0x9E3779B97F4A7C15ull);
        }
    };
    struct answer {
        bool found;
        Common::source_location loc;
    };

    bfd *abfd;
    asymbol **syms;
    std::unordered_map<key, answer, key_hash> cache;
};
