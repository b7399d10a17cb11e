// Source locations of addresses, through the ELF layer's nearest-line lookup
// (bfd_find_nearest_line).
//
// When the DWARF line information does not cover an address, the ELF layer
// falls back to a search of the whole symbol table for the nearest preceding
// function-like symbol of the section (and the file symbol before it).  That
// search is linear per lookup, so a table of 200,000 symbols would take
// minutes.  Each lookup therefore hands the ELF layer a small table holding
// just the symbols that search can choose from at that address, in table
// order, so that it returns what it would have returned with the whole table.
//
// The ELF layer also remembers the function it found and the extent it
// believes that function has, and answers later lookups inside that extent
// without searching.  The extent is the function's size, cut short by any
// candidate above the address that follows the function in table order; the
// small table holds those too, so the remembered extent is the same.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "map/common.h"

// The ELF layer's nearest-line lookup, each call handed a table cut down to
// the symbols its fallback search can read at that address.
class NearestLine {
  public:
    // `syms` is the loaded symbol table of `count` entries (may be null); it
    // is borrowed only while this object is built.
    NearestLine(bfd *abfd, asymbol **syms, long count);

    // bfd_find_nearest_line for `offset` (in address units) inside `sec`,
    // with the ELF layer's own results.
    bool find(asection *sec, bfd_vma offset, const char **file, const char **function,
              unsigned int *line);

  private:
    // A symbol the fallback search may choose, with its table position.
    struct candidate {
        bfd_vma value;
        long index;
        // Cannot be one of the zero-size hidden local labels that the search
        // skips (those are untyped locals; anything else always counts).
        bool always_counts;
    };

    asymbol **table_for(const asection *sec, bfd_vma offset);

    bfd *abfd;
    // The whole table, null-terminated, in the handle's own memory: the ELF
    // layer keeps the table of the first lookup for later reads of
    // relocatable debugging sections, so it must live as long as the handle.
    asymbol **all = nullptr;
    long count = 0;
    bool primed = false; // the first lookup has been made with `all`
    bool reduce = true;  // false when other debugging formats need the whole table
    long first_non_file = -1;
    std::vector<long> file_before; // per table index: the last file symbol before it, or -1
    std::unordered_map<const asection *, std::vector<candidate>> candidates; // by value
    std::vector<long> picked;
    std::vector<asymbol *> scratch;
};

// Source locations of symbols and sections for the symbol list and the memory
// report: canonical file names, memoised per (section, offset).
//
// A large image has hundreds of thousands of symbols but a few hundred source
// files and one function name per label, so the memo holds name numbers and
// each name is kept (and made canonical) once.
class SourceLookup {
  public:
    SourceLookup(bfd *abfd, asymbol **syms, long count) : lines(abfd, syms, count) {}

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
            return std::hash<const void *>()(k.sec) ^
                   (std::hash<bfd_vma>()(k.offset) * 0x9E3779B97F4A7C15ull);
        }
    };
    static constexpr uint32_t no_name = UINT32_MAX;
    struct answer {
        bool found = false;
        uint32_t file = no_name;     // canonical file name
        uint32_t function = no_name; // only with a file name
        uint32_t line = 0;
    };

    // Number of a name in the pool, adding it when new.
    uint32_t intern(std::string_view name);
    // Number of the canonical form of a file name as the lookup returned it.
    uint32_t canonical_file(const char *file);

    NearestLine lines;
    std::unordered_map<key, answer, key_hash> cache;
    std::deque<std::string> names; // a deque: the index's keys point into it
    std::unordered_map<std::string_view, uint32_t> name_index;
    std::unordered_map<std::string, uint32_t> canonical; // by the returned name
};
