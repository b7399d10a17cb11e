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
#pragma once

#include <bfd.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/source_location.h"

namespace sextant {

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
    struct Candidate {
        bfd_vma value;
        long index;
        // Cannot be one of the zero-size hidden local labels that the search
        // skips (those are untyped locals; anything else always counts).
        bool always_counts;
    };

    asymbol **table_for(const asection *sec, bfd_vma offset);
    // The symbol the exact-address search picks at `offset` in a section
    // that is not code: its table index, or -1.
    long symbol_at(const asection *sec, bfd_vma offset);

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
