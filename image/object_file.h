// One recognised object file of the DSP, and what every report reads of it
// besides its sections: the canonical symbol table, read once however many
// commands or companions read it, a compact table of the same symbols for
// commands that need no BFD symbols, the name index and the source lookup,
// each built on first use.
#pragma once

#include <bfd.h>

#include <memory>
#include <optional>
#include <string>

#include "base/expected.h"
#include "image/compact_symbols.h"
#include "image/symbols.h"
#include "map/support/source_lookup.h"

namespace sextant {

// The canonical symbol table: BFD's symbols, in the file's order.
struct SymbolTable {
    asymbol **syms = nullptr; // null when the file has none
    long count = 0;

    asymbol **begin() const { return syms; }
    asymbol **end() const { return syms + count; }
};

class ObjectFile {
  public:
    ObjectFile(ObjectFile &&) noexcept;
    ObjectFile &operator=(ObjectFile &&) = delete;
    ~ObjectFile();

    // The handle stays open and owned by the input (or its walk) while this
    // object is in use.
    bfd *handle() const { return abfd_; }
    // The file, or "archive(member)".
    const std::string &name() const { return name_; }
    // An executable, whose regions have bounds; an object file has none.
    bool linked() const { return (abfd_->flags & EXEC_P) != 0; }

    // The table, read on first use; an unreadable table is the same Error
    // every time.
    Expected<SymbolTable> symbols() const;
    // The compact table, read on first use without BFD's table (see
    // image/compact_symbols.h); its entries are those of symbols() in the
    // same order.  Never null on success.
    Expected<const CompactSymbols *> compact_symbols() const;
    // The dynamic symbol table, read on first use: empty when the file has
    // none (a stripped shared object keeps only this one).
    Expected<SymbolTable> dynamic_symbols() const;
    // Over symbols(), which must have been read successfully.
    const common::SymbolIndex &symbol_index() const;
    SourceLookup &source_lookup() const;

  private:
    friend class Member;
    // For tests and harnesses that open a handle themselves: `abfd` must be
    // recognised already.
    friend ObjectFile adopt_recognised(bfd *abfd, std::string name);
    ObjectFile(bfd *abfd, std::string name);

    bfd *abfd_;
    std::string name_;
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

// An ObjectFile over a handle the caller opened and recognised (tests, fuzz
// targets); the handle must outlive it.
ObjectFile adopt_recognised(bfd *abfd, std::string name);

} // namespace sextant
