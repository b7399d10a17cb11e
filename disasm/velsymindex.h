// Symbol names for decoded operands: the lookup rule over a symbol table and
// an index that answers it without scanning the table for every operand.
#pragma once

#include <bfd.h>

#include <cstdint>
#include <vector>

#include "disasm/veldisasm.h"

namespace sextant {

// The rule, as a scan of the first symtab_size entries in table order: only
// symbols of allocated sections count; code-region lookups see symbols of code
// sections with their address masked to 31 bits (PM addresses carry bit 31 in
// the file), data-region lookups the others.  The first symbol whose address
// equals `address` wins; failing that, the first that agrees in the low 24
// bits.  `address` is used as given (the caller masks code addresses).
const char *veltro_symbol_scan(asymbol **symtab, int symtab_size, VeldisasmMemoryRegion region,
                               uint32_t address);

// A symbol as the lookup sees it: the flags of its section (0 when it has
// none), its address (section start + value) and its name.
struct IndexedSymbol {
    flagword section_flags = 0;
    bfd_vma address = 0;
    const char *name = nullptr;
};
// Entry `i` of a table that is not an array of BFD symbols.
using IndexedSymbolAt = IndexedSymbol (*)(const void *table, uint32_t i);

// The same answers from sorted keys, built once per symbol table.
class VeltroSymbolIndex {
  public:
    void build(asymbol **symtab, int symtab_size);
    // The same over another table of `count` entries, in table order; the
    // record's own table is then not consulted (external() is true).
    void build(IndexedSymbolAt at, const void *table, uint32_t count);
    // After build(at, ...): the name of entry i is names + name_offsets[i],
    // and the index answers from the names alone (the table may then go;
    // nothing checks it against a table any more).
    void keep_names(const char *names, const uint32_t *name_offsets);
    // The same where the names the table gives lie in `names`: each entry
    // keeps its name's offset there.
    void keep_names(const char *names);
    // After build(at, ...): entry i keeps value_of(table, i), and the name
    // of a symbol found is name_of(source, that value), asked only then (a
    // listing names few of its operands, so the names need not be held).
    using ValueOf = uint32_t (*)(const void *table, uint32_t i);
    using NameOf = const char *(*)(const void *source, uint32_t value);
    void name_on_demand(ValueOf value_of, NameOf name_of, const void *source);
    bool external() const { return external_; }
    // True when the index was built over this table (same array, size and end entries).
    bool built_for(asymbol **symtab, int symtab_size) const;
    // Stores the name (or null) and returns true; returns false when the
    // entry found no longer describes the table (its contents changed since
    // the build), in which case the caller rebuilds.
    bool lookup(VeldisasmMemoryRegion region, uint32_t address, const char **name) const;
    // lookup() on an index known to be current.
    const char *lookup(VeldisasmMemoryRegion region, uint32_t address) const;

  private:
    struct Entry {
        uint32_t key;
        uint32_t index; // position in the symbol table: the first one wins
    };
    static const Entry *find(const std::vector<Entry> &keys, uint32_t key);
    void clear();
    void index(uint32_t count);

    asymbol **symtab_ = nullptr;
    int symtab_size_ = -1;
    const asymbol *first_ = nullptr, *last_ = nullptr;
    IndexedSymbolAt at_ = nullptr;
    const void *table_ = nullptr;
    bool external_ = false;
    const char *names_ = nullptr; // keep_names(): entries hold name offsets
    NameOf name_of_ = nullptr;    // name_on_demand()
    const void *name_source_ = nullptr;
    std::vector<Entry> exact_[2]; // by region
    std::vector<Entry> low24_[2];
    bool low24_same_[2] = {false, false}; // exact_ holds the 24-bit keys too
};

} // namespace sextant
