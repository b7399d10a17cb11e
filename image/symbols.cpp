// Symbol tables of an object file: the canonical table as BFD reads it, its
// address order, and the name index.  ObjectFile reads the table once and
// hands it to every command; the other readers here work on that table.
#include "image/symbols.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/bfd_diagnostics.h"
#include "base/diagnostics.h"

namespace sextant::common {
namespace {

// An ELF32 symbol takes 16 octets of the file.
constexpr uint64_t elf32_symbol_size = 16;

Expected<asymbol **> canonicalize(bfd *abfd, long bound, long &count, bool dynamic) {
    count = 0;
    if (bound == 0)
        return static_cast<asymbol **>(nullptr);
    // BFD derives the bound from the table's header; a table that claims more
    // symbols than the file can hold is damage, not a size to allocate.
    const uint64_t entries = static_cast<uint64_t>(bound) / sizeof(asymbol *);
    if (entries > bfd_get_file_size(abfd) / elf32_symbol_size + 2) {
        bfd_set_error(bfd_error_file_truncated);
        return errors::bfd_error(bfd_get_filename(abfd));
    }
    // The bound is in octets and counts the terminating null entry.
    auto *symbols = new asymbol *[static_cast<size_t>(bound) / sizeof(asymbol *) + 1];
    long n = dynamic ? bfd_canonicalize_dynamic_symtab(abfd, symbols)
                     : bfd_canonicalize_symtab(abfd, symbols);
    if (n < 0) {
        delete[] symbols;
        return errors::bfd_error(bfd_get_filename(abfd));
    }
    count = n;
    return symbols;
}

bool is_file_symbol(const asymbol *sym, size_t len) {
    if (sym->flags & BSF_FILE)
        return true;
    // Object and archive names left by some assemblers as plain symbols.
    return len >= 2 && sym->name[len - 2] == '.' &&
           (sym->name[len - 1] == 'o' || sym->name[len - 1] == 'a');
}

// Position of a section in the file's list; BFD's shared absolute, undefined
// and common sections belong to no file and sort after every file section.
uint64_t section_rank(const asection *sec) {
    if (sec == nullptr)
        return UINT64_MAX;
    if (sec->owner == nullptr) {
        if (bfd_is_abs_section(sec))
            return uint64_t{1} << 33;
        if (bfd_is_com_section(sec))
            return (uint64_t{1} << 33) + 1;
        if (bfd_is_und_section(sec))
            return (uint64_t{1} << 33) + 2;
        return (uint64_t{1} << 33) + 3;
    }
    return sec->index;
}

// One step of compare_symbols: orders `a` after `b` when only `a` has the
// property (returns 1), before when only `b` has it (-1).
int after_if(bool a, bool b) {
    return a == b ? 0 : (a ? 1 : -1);
}

} // namespace

// ---------------------------------------------------------------------------
// Symbol tables.

Expected<asymbol **> slurp_symtab(bfd *abfd, long &count) {
    count = 0;
    if (!(bfd_get_file_flags(abfd) & HAS_SYMS))
        return static_cast<asymbol **>(nullptr);
    long bound = bfd_get_symtab_upper_bound(abfd);
    if (bound < 0)
        return errors::bfd_error(bfd_get_filename(abfd));
    return canonicalize(abfd, bound, count, false);
}

Expected<asymbol **> slurp_dynamic_symtab(bfd *abfd, long &count) {
    count = 0;
    long bound = bfd_get_dynamic_symtab_upper_bound(abfd);
    if (bound < 0) {
        if (!(bfd_get_file_flags(abfd) & DYNAMIC)) {
            errors::non_fatal("%s: not a dynamic object", bfd_get_filename(abfd));
            return static_cast<asymbol **>(nullptr);
        }
        return errors::bfd_error(bfd_get_filename(abfd));
    }
    return canonicalize(abfd, bound, count, true);
}

long remove_useless_symbols(asymbol **symbols, long count) {
    long kept = 0;
    for (long i = 0; i < count; ++i) {
        asymbol *sym = symbols[i];
        if (sym->name == nullptr || sym->name[0] == '\0')
            continue;
        if (sym->flags & (BSF_DEBUGGING | BSF_SECTION_SYM))
            continue;
        if (sym->section == nullptr || bfd_is_und_section(sym->section) ||
            bfd_is_com_section(sym->section))
            continue;
        symbols[kept++] = sym;
    }
    return kept;
}

int compare_symbols(const void *ap, const void *bp) {
    const asymbol *a = *static_cast<const asymbol *const *>(ap);
    const asymbol *b = *static_cast<const asymbol *const *>(bp);

    // Address is the section's vma plus the value, both in address units.
    bfd_vma va = (a->section ? a->section->vma : 0) + a->value;
    bfd_vma vb = (b->section ? b->section->vma : 0) + b->value;
    if (va != vb)
        return va < vb ? -1 : 1;

    uint64_t ra = section_rank(a->section), rb = section_rank(b->section);
    if (ra != rb)
        return ra < rb ? -1 : 1;

    const char *an = a->name ? a->name : "";
    const char *bn = b->name ? b->name : "";
    size_t alen = strlen(an), blen = strlen(bn);

    // Compiler marker symbols sort last among symbols at one address.
    auto compiled = [](const char *n) {
        return strstr(n, "gnu_compiled") != nullptr || strstr(n, "gcc2_compiled") != nullptr;
    };
    if (int c = after_if(compiled(an), compiled(bn)))
        return c;
    if (int c = after_if(is_file_symbol(a, alen), is_file_symbol(b, blen)))
        return c;
    if (int c = after_if(a->flags & BSF_DEBUGGING, b->flags & BSF_DEBUGGING))
        return c;
    if (int c = after_if(!(a->flags & BSF_FUNCTION), !(b->flags & BSF_FUNCTION)))
        return c;
    if (int c = after_if(a->flags & BSF_LOCAL, b->flags & BSF_LOCAL))
        return c;
    if (int c = after_if(!(a->flags & BSF_GLOBAL), !(b->flags & BSF_GLOBAL)))
        return c;
    if (int c = after_if(an[0] == '.', bn[0] == '.'))
        return c;
    return strcmp(an, bn);
}

asymbol **sort_symbol_table(asymbol **symbols, long count) {
    if (count <= 0)
        return new asymbol *[1] { nullptr };
    auto *sorted = new asymbol *[static_cast<size_t>(count)];
    std::copy(symbols, symbols + count, sorted);
    qsort(sorted, static_cast<size_t>(count), sizeof(asymbol *), compare_symbols);
    return sorted;
}

asymbol *find_symbol_by_name(const char *name, asymbol **symbols, long count) {
    if (name == nullptr)
        return nullptr;
    for (long i = 0; i < count; ++i)
        if (symbols[i]->name != nullptr && strcmp(symbols[i]->name, name) == 0)
            return symbols[i];
    return nullptr;
}

SymbolIndex::SymbolIndex(asymbol **symbols, long count) {
    by_name.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (long i = 0; i < count; ++i)
        if (symbols[i]->name != nullptr)
            by_name.try_emplace(symbols[i]->name, symbols[i]); // keeps the first
}

asymbol *SymbolIndex::find(std::string_view name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

} // namespace sextant::common
