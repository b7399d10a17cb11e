// Symbol lookup for decoded operands: the reference scan and its index.
#include "disasm/velsymindex.h"

#include <algorithm>

namespace sextant {

namespace {

constexpr uint32_t low24 = 0xFFFFFF;

// Address of a symbol as the region sees it, or false when the symbol does
// not belong to the region.
bool region_value(const IndexedSymbol &sym, VeldisasmMemoryRegion region, bfd_vma *value) {
    if (!(sym.section_flags & SEC_ALLOC))
        return false;
    const bool code = (sym.section_flags & SEC_CODE) != 0;
    switch (region) {
    case veldisasm_code_region:
        if (!code)
            return false;
        *value = sym.address & 0x7FFFFFFF;
        return true;
    case veldisasm_data_region:
        if (code)
            return false;
        *value = sym.address;
        return true;
    default:
        return false;
    }
}

IndexedSymbol indexed(const asymbol *sym) {
    if (!sym || !sym->section)
        return {};
    return {sym->section->flags, sym->section->vma + sym->value, sym->name};
}

IndexedSymbol bfd_symbol_at(const void *table, uint32_t i) {
    return indexed(static_cast<asymbol *const *>(table)[i]);
}

} // namespace

const char *veltro_symbol_scan(asymbol **symtab, int symtab_size, VeldisasmMemoryRegion region,
                               uint32_t address) {
    if (!symtab || symtab_size <= 0)
        return nullptr;
    const asymbol *near = nullptr;
    for (int i = 0; i < symtab_size; ++i) {
        bfd_vma value;
        if (!region_value(indexed(symtab[i]), region, &value))
            continue;
        if (value == address)
            return symtab[i]->name;
        if (!near && ((value ^ address) & low24) == 0)
            near = symtab[i];
    }
    return near ? near->name : nullptr;
}

void VeltroSymbolIndex::clear() {
    symtab_ = nullptr;
    symtab_size_ = -1;
    first_ = last_ = nullptr;
    at_ = nullptr;
    table_ = nullptr;
    external_ = false;
    names_ = nullptr;
    name_of_ = nullptr;
    name_source_ = nullptr;
    // Swapped out rather than assigned `{}`, which would keep the capacity.
    for (auto &v : exact_)
        std::vector<Entry>().swap(v);
    for (auto &v : low24_)
        std::vector<Entry>().swap(v);
    low24_same_[0] = low24_same_[1] = false;
}

void VeltroSymbolIndex::build(asymbol **symtab, int symtab_size) {
    clear();
    symtab_ = symtab;
    symtab_size_ = symtab_size;
    if (!symtab || symtab_size <= 0)
        return;
    first_ = symtab[0];
    last_ = symtab[symtab_size - 1];
    at_ = bfd_symbol_at;
    table_ = symtab;
    index(static_cast<uint32_t>(symtab_size));
}

void VeltroSymbolIndex::build(IndexedSymbolAt at, const void *table, uint32_t count) {
    clear();
    at_ = at;
    table_ = table;
    external_ = true;
    index(count);
}

void VeltroSymbolIndex::index(uint32_t n) {
    // Counted first so that each list is allocated once at its size.  Where
    // no address of a region passes 24 bits, its 24-bit keys are its exact
    // keys and one list serves both lookups.
    size_t count[2] = {0, 0};
    bool wide[2] = {false, false};
    for (uint32_t i = 0; i < n; ++i)
        for (int r = 0; r < 2; ++r) {
            bfd_vma value;
            if (!region_value(at_(table_, i), static_cast<VeldisasmMemoryRegion>(r), &value))
                continue;
            ++count[r];
            wide[r] = wide[r] || value > low24;
        }
    for (int r = 0; r < 2; ++r) {
        low24_same_[r] = !wide[r];
        exact_[r].reserve(count[r]);
        if (wide[r])
            low24_[r].reserve(count[r]);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const IndexedSymbol sym = at_(table_, i);
        for (int r = 0; r < 2; ++r) {
            bfd_vma value;
            if (!region_value(sym, static_cast<VeldisasmMemoryRegion>(r), &value))
                continue;
            const uint32_t idx = i;
            // Addresses are 32-bit: a wider value can only match in the low 24 bits.
            if (value <= 0xFFFFFFFFu)
                exact_[r].push_back({static_cast<uint32_t>(value), idx});
            if (wide[r])
                low24_[r].push_back({static_cast<uint32_t>(value & low24), idx});
        }
    }
    // Sort by key, then table order (positions are distinct, so no stable
    // sort and its buffer is needed), and keep the first of each key.
    const auto by_key = [](const Entry &a, const Entry &b) {
        return a.key != b.key ? a.key < b.key : a.index < b.index;
    };
    const auto same_key = [](const Entry &a, const Entry &b) { return a.key == b.key; };
    for (auto *set : {&exact_[0], &exact_[1], &low24_[0], &low24_[1]}) {
        // A table sorted by address (a listing's) gives keys in order already.
        if (!std::is_sorted(set->begin(), set->end(), by_key))
            std::sort(set->begin(), set->end(), by_key);
        set->erase(std::unique(set->begin(), set->end(), same_key), set->end());
        // Shrinking copies the list: worth it only for much slack, since
        // the copy and the original are held at once.
        if (set->capacity() - set->size() > set->size() / 8)
            set->shrink_to_fit();
    }
}

void VeltroSymbolIndex::keep_names(const char *names, const uint32_t *name_offsets) {
    for (auto *set : {&exact_[0], &exact_[1], &low24_[0], &low24_[1]})
        for (Entry &e : *set)
            e.index = name_offsets[e.index];
    names_ = names;
    at_ = nullptr;
    table_ = nullptr;
}

void VeltroSymbolIndex::keep_names(const char *names) {
    for (auto *set : {&exact_[0], &exact_[1], &low24_[0], &low24_[1]})
        for (Entry &e : *set)
            e.index = static_cast<uint32_t>(at_(table_, e.index).name - names);
    names_ = names;
    at_ = nullptr;
    table_ = nullptr;
}

void VeltroSymbolIndex::name_on_demand(ValueOf value_of, NameOf name_of, const void *source) {
    for (auto *set : {&exact_[0], &exact_[1], &low24_[0], &low24_[1]})
        for (Entry &e : *set)
            e.index = value_of(table_, e.index);
    name_of_ = name_of;
    name_source_ = source;
    at_ = nullptr;
    table_ = nullptr;
}

bool VeltroSymbolIndex::built_for(asymbol **symtab, int symtab_size) const {
    if (symtab != symtab_ || symtab_size != symtab_size_)
        return false;
    if (!symtab || symtab_size <= 0)
        return true;
    return symtab[0] == first_ && symtab[symtab_size - 1] == last_;
}

const VeltroSymbolIndex::Entry *VeltroSymbolIndex::find(const std::vector<Entry> &keys,
                                                        uint32_t key) {
    const auto it = std::lower_bound(keys.begin(), keys.end(), key,
                                     [](const Entry &e, uint32_t k) { return e.key < k; });
    return it != keys.end() && it->key == key ? &*it : nullptr;
}

bool VeltroSymbolIndex::lookup(VeldisasmMemoryRegion region, uint32_t address,
                               const char **name) const {
    *name = nullptr;
    if (region != veldisasm_code_region && region != veldisasm_data_region)
        return true;
    bool exact = true;
    const Entry *e = find(exact_[region], address);
    if (!e) {
        exact = false;
        e = find(low24_same_[region] ? exact_[region] : low24_[region], address & low24);
    }
    if (!e)
        return true;
    if (names_) {
        *name = names_ + e->index;
        return true;
    }
    if (name_of_) {
        *name = name_of_(name_source_, e->index);
        return true;
    }
    if (!at_ || (!external_ && e->index >= static_cast<uint32_t>(symtab_size_)))
        return false;
    // The entry must still describe the table's symbol.
    const IndexedSymbol sym = at_(table_, e->index);
    bfd_vma value;
    if (!region_value(sym, region, &value) ||
        (exact ? value != address : (value & low24) != e->key))
        return false;
    *name = sym.name;
    return true;
}

const char *VeltroSymbolIndex::lookup(VeldisasmMemoryRegion region, uint32_t address) const {
    const char *name;
    return lookup(region, address, &name) ? name : nullptr;
}

} // namespace sextant
