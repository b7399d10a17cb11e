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
//
// In a section that is not code, the ELF layer first looks in the table for a
// symbol at exactly the address (the first global, otherwise the last); with
// one it answers from the DWARF variables and never reads the line table.
// Data and program memory overlap in numbers on the DSP, so without that
// symbol a variable would take the line of whatever code shares its address:
// the small table holds it too.
//
// The line and function tables the ELF layer decodes for each compilation
// unit live in the handle's allocator until the handle is closed: for a
// large image, far more than the image itself.  A caller whose lookups come
// in address order, each section once (a listing), may have them made on a
// handle of this object's own, closed and opened again as the lookups move
// on, so that only the tables of the units in reach are held.  A new handle
// starts with an empty function cache, so it is taken only where the old
// cache can answer no later lookup: past the extent of every function-like
// symbol below the address.
#pragma once

#include <bfd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/source_location.h"

namespace sextant {

// The ELF layer's nearest-line lookup, each call handed a table cut down to
// the symbols its fallback search can read at that address.
class NearestLine {
  public:
    // `syms` is the loaded symbol table of `count` entries (may be null); it
    // is borrowed only while this object is built.  With `lookups_per_handle`
    // (lookups in address order, each section once), the lookups are made on
    // a handle of this object's own, opened again after about that many
    // lookups; 0 makes them all on `abfd`.
    NearestLine(bfd *abfd, asymbol **syms, long count, size_t lookups_per_handle = 0);
    ~NearestLine();
    NearestLine(const NearestLine &) = delete;
    NearestLine &operator=(const NearestLine &) = delete;

    // bfd_find_nearest_line for `offset` (in address units) inside `sec`,
    // with the ELF layer's own results.
    bool find(asection *sec, bfd_vma offset, const char **file, const char **function,
              unsigned int *line);

    // Handles of its own opened so far (for tests and measurements).
    size_t handles_opened() const { return opened; }

  private:
    // A symbol the fallback search may choose, with its table position.
    struct Candidate {
        bfd_vma value;
        uint32_t index;
        // Address units from the value that the ELF layer may remember as
        // the function's extent: its size, 1 for none (saturated: too large
        // to pass).
        uint32_t extent : 31;
        // Cannot be one of the zero-size hidden local labels that the search
        // skips (those are untyped locals; anything else always counts).
        uint32_t always_counts : 1;
    };
    static constexpr uint32_t unbounded_extent = (uint32_t{1} << 31) - 1;
    // The extent the ELF layer gives `sym` of ELF size `size`: unbounded
    // where it is not an ELF symbol of the file.
    static uint32_t cached_extent(const asymbol *sym, uint32_t size);

    // Follows the lookups' order; true when a fresh handle may take over at
    // `offset` in `sec`.
    bool may_switch_handle(const asection *sec, bfd_vma offset);
    // Opens the handle for the next lookups; false (and the current one is
    // kept) when the file cannot be opened as the same object again.
    bool open_own_handle();
    bfd *lookup_handle() const { return own != nullptr ? own : abfd; }

    asymbol **table_for(const asection *sec, bfd_vma offset);
    // The symbol the exact-address search picks at `offset` in a section
    // that is not code: its table index, or -1.
    long symbol_at(const asection *sec, bfd_vma offset);

    bfd *abfd;
    bfd *own = nullptr; // the handle lookups are made on, when not abfd
    size_t per_handle = 0; // 0: never open one
    size_t since_open = 0;
    size_t opened = 0;
    // The walk so far: the section of the last lookup, its offset, the
    // first of its candidates not below it, and the end of the furthest
    // extent of those below it.
    const asection *walk_sec = nullptr;
    bfd_vma walk_last = 0;
    size_t walk_next = 0;
    bfd_vma walk_reach = 0;
    std::unordered_set<const asection *> walked;
    // The whole table, null-terminated, in the handle's own memory: the ELF
    // layer keeps the table of the first lookup for later reads of
    // relocatable debugging sections, so it must live as long as the handle.
    asymbol **all = nullptr;
    long count = 0;
    bool primed = false; // the first lookup on the handle has been made with `all`
    bool reduce = true;  // false when other debugging formats need the whole table
    long first_non_file = -1;
    std::vector<int32_t> file_before; // per table index: the last file symbol before it, or -1
    std::unordered_map<const asection *, std::vector<Candidate>> candidates; // by value
    // Per section that is not code: (value, table index) of every symbol the
    // exact-address search reads, by value and then table order.
    std::unordered_map<const asection *, std::vector<std::pair<bfd_vma, long>>> exact;
    bool exact_built = false;
    // Whether the debugging information may describe variables (-1: not yet known).
    int variables = -1;
    bool may_describe_variables();
    std::vector<long> picked;
    std::vector<asymbol *> scratch; // the last table made, for scratch_sec and scratch_above
    const asection *scratch_sec = nullptr;
    size_t scratch_above = 0; // position of the first candidate above the offset
    long scratch_exact = -1;  // the exact-address symbol it holds
};

// Source locations of symbols and sections for the symbol list and the memory
// report, with canonical file names.
//
// A large image has hundreds of thousands of symbols but a few hundred source
// files: each file name the lookup returns is made canonical once.  Answers
// themselves are not kept; a table of hundreds of thousands of them would
// cost more than the few symbols that share an address save.
class SourceLookup {
  public:
    SourceLookup(bfd *abfd, asymbol **syms, long count) : lines(abfd, syms, count) {}

    // Looks up `offset` (in address units) inside `sec`.  On success fills
    // `loc`: the file name made canonical (empty when none came back), the
    // function name only when a file name came back too, and the line.
    // Returns false, leaving `loc` untouched, when nothing is known.
    bool find(asection *sec, bfd_vma offset, common::SourceLocation &loc);

  private:
    // The canonical form of a file name as the lookup returned it.
    const std::string &canonical_file(const char *file);

    NearestLine lines;
    std::unordered_map<std::string, std::string> canonical; // by the returned name
};

} // namespace sextant
