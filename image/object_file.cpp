// The symbol table of an object file and the lookups over it, each made once.
#include "image/object_file.h"

namespace sextant {

struct ObjectFile::Cache {
    std::optional<Expected<SymbolTable>> table;
    std::optional<Expected<CompactSymbols>> compact;
    std::unique_ptr<asymbol *[]> owned;
    std::optional<Expected<SymbolTable>> dynamic;
    std::unique_ptr<asymbol *[]> dynamic_owned;
    std::optional<common::SymbolIndex> index;
    std::optional<SourceLookup> lookup;
};

ObjectFile::ObjectFile(bfd *abfd, std::string name)
    : abfd_(abfd), name_(std::move(name)), cache_(std::make_unique<Cache>()) {}

ObjectFile::ObjectFile(ObjectFile &&) noexcept = default;

ObjectFile::~ObjectFile() = default;

Expected<SymbolTable> ObjectFile::symbols() const {
    if (!cache_->table) {
        long count = 0;
        Expected<asymbol **> read = common::slurp_symtab(abfd_, count);
        if (read) {
            cache_->owned.reset(*read);
            cache_->table.emplace(SymbolTable{*read, count});
        } else {
            cache_->table.emplace(read.error());
        }
    }
    return *cache_->table;
}

Expected<SymbolTable> ObjectFile::dynamic_symbols() const {
    if (!cache_->dynamic) {
        long count = 0;
        Expected<asymbol **> read = static_cast<asymbol **>(nullptr);
        if (bfd_get_dynamic_symtab_upper_bound(abfd_) > 0)
            read = common::slurp_dynamic_symtab(abfd_, count);
        if (read) {
            cache_->dynamic_owned.reset(*read);
            cache_->dynamic.emplace(SymbolTable{*read, count});
        } else {
            cache_->dynamic.emplace(read.error());
        }
    }
    return *cache_->dynamic;
}

Expected<const CompactSymbols *> ObjectFile::compact_symbols() const {
    if (!cache_->compact)
        cache_->compact.emplace(CompactSymbols::read(abfd_));
    if (!*cache_->compact)
        return cache_->compact->error();
    return &**cache_->compact;
}

const common::SymbolIndex &ObjectFile::symbol_index() const {
    if (!cache_->index) {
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

ObjectFile adopt_recognised(bfd *abfd, std::string name) {
    return ObjectFile(abfd, std::move(name));
}

} // namespace sextant
