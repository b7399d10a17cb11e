// A compact symbol table, read straight from the file's ELF symbol table:
// 24 octets a symbol and one buffer of names, where BFD's canonical table
// takes about 100 octets a symbol plus its names.  Entries are in the file's
// order and carry what BFD's table would give for the same symbol (value,
// section, flags, name), so that entry i is the i-th symbol of BFD's table.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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
    friend class CompactSymbolWalk;
    std::vector<CompactSymbol> symbols_;
    std::vector<char> names_;
    std::vector<asection *> sections_; // by BFD's index
};

struct CompactWalkState;

// The addresses [lo, hi) of one section whose symbols a walk wants (see
// CompactSymbolWalk::address); empty (the default) for a section it does not.
struct CompactAddressWindow {
    uint64_t lo = 0, hi = 0;
};

// One piece of the table as a walk hands it over: entries [first, first +
// symbols.size()) of the table CompactSymbols::read would give.
struct CompactSymbolPiece {
    size_t first = 0;
    std::span<const CompactSymbol> symbols;
    // The table position of each symbol, where the walk skipped some of the
    // piece; empty when symbols[i] is entry first + i.
    std::span<const uint32_t> positions;
    CompactWalkState *state = nullptr;

    size_t position(size_t i) const { return positions.empty() ? first + i : positions[i]; }

    // The symbol's name, valid until the next call.  Read from the string
    // table on demand; nullptr when that read fails.
    const char *name(const CompactSymbol &s) const;
    // 1 when the symbol's name is not empty, 0 when it is, -1 when it
    // cannot be read; cheaper than name() where only that matters.
    int named(const CompactSymbol &s) const;
};

// The same table walked in pieces of a few thousand entries, without the
// whole table or its string table in memory: only the section headers, the
// section-name table and a window over the string table are held.  Opening
// checks the table as read() does, so a walk never stops half-way on a
// symbol read() would have refused; a file read() takes from BFD's table is
// walked over that table, held whole.
class CompactSymbolWalk {
  public:
    static Expected<CompactSymbolWalk> open(bfd *abfd);
    CompactSymbolWalk(CompactSymbolWalk &&) noexcept;
    CompactSymbolWalk &operator=(CompactSymbolWalk &&) noexcept;
    ~CompactSymbolWalk();

    using Visitor = std::function<Status(const CompactSymbolPiece &)>;
    // Every symbol in the file's order; stops at the first error of `visit`
    // or of reading the file.  With `windows` (by BFD's section index),
    // symbols outside their section's window, and those of BFD's shared
    // sections, may be left out undecoded: a walk over BFD's table still
    // hands over every symbol, so the visitor tests them too.
    Status walk(const Visitor &visit, std::span<const CompactAddressWindow> windows = {}) const;

    size_t size() const;
    // The names the pieces' entries point into, read whole, and the
    // sections: a table without entries, for a reader that keeps the names
    // of the symbols it walked.
    Expected<CompactSymbols> names() const;
    asection *section(const CompactSymbol &s) const { return sections_.section(s); }
    bool in_file(const CompactSymbol &s) const { return sections_.in_file(s); }
    bfd_vma address(const CompactSymbol &s) const { return sections_.address(s); }
    // The sections alone: a table without entries or names, for a reader
    // that reads names as it needs them (name_at, symbol_name).
    CompactSymbols sections() const;
    // The name at an entry's name offset, read through a window that serves
    // names met in table order; valid until the next call.  nullptr when the
    // read fails (failed() then says so).
    const char *name_at(uint32_t offset) const;
    // The name of the entry at a table position, read on its own; valid for
    // the next three calls as well.  nullptr when the read fails.
    const char *symbol_name(size_t position) const;
    // True once a name could not be read: the file changed since it was
    // opened.
    bool failed() const;
    // True when the entries are read from the file's own table, sizes
    // included; false when they come from BFD's table (whose sizes are 0
    // where the file's could not be read).
    bool reads_file() const;

  private:
    CompactSymbolWalk();
    friend struct CompactReader;
    CompactSymbols sections_; // the sections; the whole table when read from BFD's
    std::unique_ptr<CompactWalkState> state_;
};

} // namespace sextant
