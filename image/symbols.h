// Symbol tables of an object file.  ObjectFile (image/object_file.h) reads
// the canonical table once per file; commands sort, filter and index it.
#pragma once

#include <bfd.h>

#include <string_view>
#include <unordered_map>

#include "base/expected.h"

namespace sextant::common {

// ---- Symbol tables.  Returned arrays are allocated with new[]; the caller
// releases them with delete[].  The symbols point into the handle's data.

// The canonical symbol table; nullptr and count 0 when the file has none.
// An unreadable table is an error.
Expected<asymbol **> slurp_symtab(bfd *abfd, long &count);
Expected<asymbol **> slurp_dynamic_symtab(bfd *abfd, long &count);
// Keeps, in order, the named symbols that are neither debugging nor section
// symbols and are defined (not undefined, not common); returns their count.
long remove_useless_symbols(asymbol **symbols, long count);
// A new array with the same pointers in compare_symbols order.
asymbol **sort_symbol_table(asymbol **symbols, long count);
// Address order of symbol tables, for qsort over asymbol* elements.
int compare_symbols(const void *a, const void *b);
// The first symbol in array order with exactly this name, or nullptr (linear).
asymbol *find_symbol_by_name(const char *name, asymbol **symbols, long count);

// Name index over a symbol array, built once per file when many names are
// looked up: finds what find_symbol_by_name finds, in constant time.
class SymbolIndex {
  public:
    SymbolIndex() = default;
    SymbolIndex(asymbol **symbols, long count);
    asymbol *find(std::string_view name) const;

  private:
    std::unordered_map<std::string_view, asymbol *> by_name;
};

} // namespace sextant::common
