// The symbol table of an object file and the lookups over it, each made once.
#include "image/object_file.h"

namespace sextant {

// Each slot is empty until its view is first asked for, then keeps that view (or the Error) for
// the life of the object. Being held through cache_, it can be filled from const methods, and its
// address does not change when the ObjectFile is moved.
struct ObjectFile::Cache {
    std::optional<Expected<SymbolTable>> table;
    std::optional<Expected<CompactSymbols>> compact;
    // Holds the new[] array behind table, so the array is released with delete[] as symbols.h
    // requires; dynamic_owned does the same for dynamic.
    std::unique_ptr<asymbol *[]> owned;
    std::optional<Expected<SymbolTable>> dynamic;
    std::unique_ptr<asymbol *[]> dynamic_owned;
    // Built over the array that owned holds, so they stay valid only while owned keeps it.
    std::optional<common::SymbolIndex> index;
    std::optional<SourceLookup> lookup;
};

ObjectFile::ObjectFile(bfd *abfd, std::string name)
    : abfd_(abfd), name_(std::move(name)), cache_(std::make_unique<Cache>()) {}

ObjectFile::ObjectFile(ObjectFile &&) noexcept = default;

ObjectFile::~ObjectFile() = default;

namespace {

// Reads a table into its slot the first time; the slot keeps the table or
// the Error, and `owned` the array.
template <class Read>
Expected<SymbolTable> read_once(std::optional<Expected<SymbolTable>> &slot,
                                std::unique_ptr<asymbol *[]> &owned, Read read) {
    // The reader runs at most once per slot. A null array (a file without symbols) is kept as a
    // table with count 0, not as an Error. A failed read keeps its Error, so every later call
    // returns that same Error without reading again.
    if (!slot) {
        long count = 0;
        Expected<asymbol **> got = read(count);
        if (got) {
            owned.reset(*got);
            slot.emplace(SymbolTable{*got, count});
        } else {
            slot.emplace(got.error());
        }
    }
    return *slot;
}

} // namespace

Expected<SymbolTable> ObjectFile::symbols() const {
    return read_once(cache_->table, cache_->owned,
                     [this](long &count) { return common::slurp_symtab(abfd_, count); });
}

Expected<SymbolTable> ObjectFile::dynamic_symbols() const {
    return read_once(cache_->dynamic, cache_->dynamic_owned,
                     [this](long &count) -> Expected<asymbol **> {
                         // A file with no dynamic table, or whose bound BFD cannot give, reads as
                         // an empty table rather than an Error; slurp_dynamic_symtab is reached
                         // only with a positive bound.
                         if (bfd_get_dynamic_symtab_upper_bound(abfd_) <= 0)
                             return static_cast<asymbol **>(nullptr);
                         return common::slurp_dynamic_symtab(abfd_, count);
                     });
}

Expected<const CompactSymbols *> ObjectFile::compact_symbols() const {
    if (!cache_->compact)
        cache_->compact.emplace(CompactSymbols::read(abfd_));
    // A failed read is cached too; the returned pointer is into the cache and lives as long as
    // this ObjectFile.
    if (!*cache_->compact)
        return cache_->compact->error();
    return &**cache_->compact;
}

const common::SymbolIndex &ObjectFile::symbol_index() const {
    if (!cache_->index) {
        // Dereferences symbols() unchecked, so a caller must know the table was read successfully.
        const SymbolTable t = *symbols();
        cache_->index.emplace(t.syms, t.count);
    }
    return *cache_->index;
}

SourceLookup &ObjectFile::source_lookup() const {
    if (!cache_->lookup) {
        const SymbolTable t = *symbols();
        cache_->lookup.emplace(abfd_, t.syms, t.count);
    }
    return *cache_->lookup;
}

// The only way outside Member to construct an ObjectFile, since the constructor is private.
ObjectFile adopt_recognised(bfd *abfd, std::string name) {
    return ObjectFile(abfd, std::move(name));
}

} // namespace sextant
