// A compact symbol table, read straight from the file's ELF symbol table:
// 24 octets a symbol and one buffer of names, where BFD's canonical table
// takes about 100 octets a symbol plus its names.  Entries are in the file's
// order and carry what BFD's table would give for the same symbol (value,
// section, flags, name), so that entry i is the i-th symbol of BFD's table.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <vector>

#include "base/expected.h"

namespace sextant {

struct CompactSymbol {
    uint64_t value;   // as BFD gives it: section-relative in an executable
    uint32_t size;    // st_size
    uint32_t name;    // offset into the table's names
    uint32_t section; // BFD's index of the section, or one of the shared ones
    uint32_t flags;   // BSF_* as BFD gives them
};
static_assert(sizeof(CompactSymbol) == 24);

class CompactSymbols {
  public:
    // Symbols outside every file section: BFD's shared sections.
    static constexpr uint32_t absolute = UINT32_MAX - 2;
    static constexpr uint32_t common = UINT32_MAX - 1;
    static constexpr uint32_t undefined = UINT32_MAX;

    // Reads the table of a recognised file.  A file whose table this reader
    // does not follow exactly (extended section indices, a damaged string
    // table) is read through BFD's table instead, so its messages and names
    // stay BFD's.
    static Expected<CompactSymbols> read(bfd *abfd);

    size_t size() const { return symbols_.size(); }
    const CompactSymbol *begin() const { return symbols_.data(); }
    const CompactSymbol *end() const { return symbols_.data() + symbols_.size(); }
    const CompactSymbol &operator[](size_t i) const { return symbols_[i]; }

    const char *name(const CompactSymbol &s) const { return names_.data() + s.name; }
    // The name at an entry's name offset.
    const char *name_at(uint32_t offset) const { return names_.data() + offset; }
    // Frees the entries and keeps the names and sections, for a reader that
    // has taken what it needs from the entries (the table is then empty).
    void drop_entries() { std::vector<CompactSymbol>().swap(symbols_); }
    // A section of the file, or BFD's shared absolute, common or undefined
    // section.
    asection *section(const CompactSymbol &s) const;
    // True for a section of the file (not one of the shared ones).
    bool in_file(const CompactSymbol &s) const { return s.section < sections_.size(); }
    // The address: the section's start plus the value.
    bfd_vma address(const CompactSymbol &s) const {
        return (in_file(s) ? bfd_section_vma(sections_[s.section]) : 0) + s.value;
    }
    // Octets held, for measuring.
    size_t footprint() const {
        return symbols_.capacity() * sizeof(CompactSymbol) + names_.capacity() +
               sections_.capacity() * sizeof(asection *);
    }

  private:
    friend struct CompactReader;
    std::vector<CompactSymbol> symbols_;
    std::vector<char> names_;
    std::vector<asection *> sections_; // by BFD's index
};

} // namespace sextant
