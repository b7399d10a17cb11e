// Pairs the figures of two images by name and keeps what changed.
#include "diff/compare.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace sdiff {
namespace {

int64_t delta(std::optional<uint64_t> old, std::optional<uint64_t> now) {
    return static_cast<int64_t>(now.value_or(0)) - static_cast<int64_t>(old.value_or(0));
}

uint64_t magnitude(int64_t v) {
    return v < 0 ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

Side side(const Image &img) {
    return {img.name, img.variant, img.versions};
}

} // namespace

int64_t RegionRow::used_change() const {
    return delta(old ? std::optional(old->used) : std::nullopt,
                 now ? std::optional(now->used) : std::nullopt);
}

int64_t FileRow::change() const {
    return delta(old, now);
}

int64_t SymbolRow::size_change() const {
    return delta(old ? std::optional(old->size) : std::nullopt,
                 now ? std::optional(now->size) : std::nullopt);
}

const char *change_name(Change c) {
    switch (c) {
    case Change::added:
        return "added";
    case Change::removed:
        return "removed";
    case Change::grown:
        return "grown";
    case Change::shrunk:
        return "shrunk";
    case Change::moved:
        return "moved";
    }
    return "";
}

Comparison compare(const Image *old, const Image &now) {
    Comparison c;
    c.now = side(now);
    if (old) {
        c.old = side(*old);
        c.variant_differs = old->variant != now.variant;
        c.versions_differ = old->versions != now.versions;
    }

    // Regions: every region of either image, by name.
    std::map<std::pair<bool, std::string>, RegionRow> regions; // data first, then code
    auto add_regions = [&](const Image &img, bool is_old) {
        for (const Region &r : img.regions) {
            RegionRow &row = regions[{r.code, r.name}];
            row.name = r.name;
            row.code = r.code;
            row.words = r.words;
            (is_old ? row.old : row.now) = r;
        }
    };
    if (old)
        add_regions(*old, true);
    add_regions(now, false);
    for (auto &[key, row] : regions)
        c.regions.push_back(std::move(row));
    std::stable_sort(c.regions.begin(), c.regions.end(), [](const RegionRow &a, const RegionRow &b) {
        return magnitude(a.used_change()) > magnitude(b.used_change());
    });
    if (!old)
        return c;

    // Source files, per region.
    std::map<std::pair<std::string, std::string>, FileRow> files;
    for (const FileUse &f : old->files) {
        FileRow &row = files[{f.file, f.region}];
        row.old = row.old.value_or(0) + f.amount;
    }
    for (const FileUse &f : now.files) {
        FileRow &row = files[{f.file, f.region}];
        row.now = row.now.value_or(0) + f.amount;
    }
    for (auto &[key, row] : files) {
        row.file = key.first;
        row.region = key.second;
        if (row.old == row.now)
            ++c.unchanged_files;
        else
            c.files.push_back(std::move(row));
    }
    std::stable_sort(c.files.begin(), c.files.end(), [](const FileRow &a, const FileRow &b) {
        return magnitude(a.change()) > magnitude(b.change());
    });

    // Symbols: a global by name, a local by name and scope; namesakes in one
    // scope pair in address order.
    using Key = std::pair<std::string, std::string>;
    struct Pair {
        std::vector<const Symbol *> old, now;
    };
    std::map<Key, Pair> symbols;
    for (const Symbol &s : old->symbols)
        symbols[{s.name, s.scope}].old.push_back(&s);
    for (const Symbol &s : now.symbols)
        symbols[{s.name, s.scope}].now.push_back(&s);
    for (auto &[key, p] : symbols) {
        auto by_address = [](const Symbol *a, const Symbol *b) { return a->address < b->address; };
        std::stable_sort(p.old.begin(), p.old.end(), by_address);
        std::stable_sort(p.now.begin(), p.now.end(), by_address);
        for (size_t i = 0; i < std::max(p.old.size(), p.now.size()); ++i) {
            const Symbol *o = i < p.old.size() ? p.old[i] : nullptr;
            const Symbol *n = i < p.now.size() ? p.now[i] : nullptr;
            SymbolRow row{key.first, n ? n->region : o->region, Change::added, {}, {}};
            if (o)
                row.old = SymbolRow::Place{o->address, o->size};
            if (n)
                row.now = SymbolRow::Place{n->address, n->size};
            if (!o)
                row.change = Change::added;
            else if (!n)
                row.change = Change::removed;
            else if (n->size > o->size)
                row.change = Change::grown;
            else if (n->size < o->size)
                row.change = Change::shrunk;
            else if (n->address != o->address || n->region != o->region)
                row.change = Change::moved;
            else
                continue;
            c.symbols.push_back(std::move(row));
        }
    }
    std::stable_sort(c.symbols.begin(), c.symbols.end(), [](const SymbolRow &a, const SymbolRow &b) {
        return magnitude(a.size_change()) > magnitude(b.size_change());
    });

    // Constants, by name (the first of namesakes, as a lookup by name finds).
    std::map<std::string, ConstantRow> constants;
    for (const Constant &k : old->constants)
        if (!constants[k.name].old)
            constants[k.name].old = k;
    for (const Constant &k : now.constants)
        if (!constants[k.name].now)
            constants[k.name].now = k;
    for (auto &[name, row] : constants) {
        row.name = name;
        if (!(row.old && row.now && *row.old == *row.now))
            c.constants.push_back(std::move(row));
    }
    return c;
}

budget::Figures figures_of(const Image &img) {
    budget::Figures f;
    for (const Region &r : img.regions)
        f.regions.push_back({r.name, r.unit(), r.size, r.used, r.free, r.free_blocks, r.largest_free});
    for (const FileUse &u : img.files)
        f.files.push_back({u.file, u.region, u.amount});
    for (const Symbol &s : img.symbols)
        f.symbols.push_back({s.name, s.region, s.size});
    return f;
}

} // namespace sdiff
