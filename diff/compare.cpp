// Pairs the figures of two images by name and keeps what changed.
#include "diff/compare.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace sextant::diff {
namespace {

// A missing side counts as 0: nothing before and 300 now gives +300, 300 before and nothing now
// gives -300.
int64_t delta(std::optional<uint64_t> old, std::optional<uint64_t> now) {
    return static_cast<int64_t>(now.value_or(0)) - static_cast<int64_t>(old.value_or(0));
}

// Negating in unsigned arithmetic gives the right magnitude even for the most negative int64_t,
// where negating the signed value would overflow.
uint64_t magnitude(int64_t v) {
    return v < 0 ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

Side side(const Image &img) {
    return {img.name, img.variant, img.versions};
}

} // namespace

// Change in use, with a missing side as 0, so an added region shows all of its use.
int64_t RegionRow::used_change() const {
    return delta(old ? std::optional(old->used) : std::nullopt,
                 now ? std::optional(now->used) : std::nullopt);
}

int64_t FileRow::change() const {
    return delta(old, now);
}

// Change in size, with a missing side as 0.
int64_t SymbolRow::size_change() const {
    return delta(old ? std::optional(old->size) : std::nullopt,
                 now ? std::optional(now->size) : std::nullopt);
}

// An out-of-range value gives an empty name.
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

namespace {

// Every region of either image, by name; data first, then code, then by the
// size of the change in use (stable).
std::vector<RegionRow> region_rows(const Image *old, const Image &now) {
    // Keyed by (code, name), so a data and a code region of one name stay separate rows; the key's
    // order, false before true, puts data first and then sorts by name.
    std::map<std::pair<bool, std::string>, RegionRow> regions;
    auto add_regions = [&](const Image &img, bool is_old) {
        for (const Region &r : img.regions) {
            RegionRow &row = regions[{r.code, r.name}];
            row.name = r.name;
            row.code = r.code;
            // When both images have the region, the new image's word flag is the one kept, since
            // it is added last.
            row.words = r.words;
            (is_old ? row.old : row.now) = r;
        }
    };
    if (old)
        add_regions(*old, true);
    add_regions(now, false);
    std::vector<RegionRow> rows;
    rows.reserve(regions.size());
    for (auto &[key, row] : regions)
        rows.push_back(std::move(row));
    // The stable sort keeps the map's data-then-code, by-name order among regions whose change has
    // the same size.
    std::stable_sort(rows.begin(), rows.end(), [](const RegionRow &a, const RegionRow &b) {
        return magnitude(a.used_change()) > magnitude(b.used_change());
    });
    return rows;
}

// Source files, per region: the changed ones into `c`, the others counted.
void file_rows(const Image &old, const Image &now, Comparison &c) {
    // Keyed by (file, region); several uses of one pair on a side are summed.
    std::map<std::pair<std::string, std::string>, FileRow> files;
    for (const FileUse &f : old.files) {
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
        // Optional comparison: both sides present and equal. A pair present on only one side
        // always counts as changed.
        if (row.old == row.now)
            ++c.unchanged_files;
        else
            c.files.push_back(std::move(row));
    }
    std::stable_sort(c.files.begin(), c.files.end(), [](const FileRow &a, const FileRow &b) {
        return magnitude(a.change()) > magnitude(b.change());
    });
}

// The symbols of both images under one key: a global by name, a local by
// name and scope.  Nearly every key has one symbol a side, kept inline;
// namesakes go to the lists.
struct SymbolPair {
    // First symbol of the key on each side, or null when that side has none.
    const Symbol *old = nullptr, *now = nullptr;
    std::vector<const Symbol *> more_old, more_now;
};

// The map's keys hold views of the symbols' names, so both images must stay alive while `slot` is
// in use.
std::vector<SymbolPair> pair_symbols(const Image &old, const Image &now) {
    using Key = std::pair<std::string_view, std::string_view>;
    struct KeyHash {
        size_t operator()(const Key &k) const {
            const size_t h = std::hash<std::string_view>()(k.first);
            // A global (empty scope) hashes by name alone; a local mixes in its scope's hash.
            return k.second.empty() ? h : h ^ (std::hash<std::string_view>()(k.second) * 31);
        }
    };
    std::unordered_map<Key, uint32_t, KeyHash> slot;
    std::vector<SymbolPair> pairs;
    // Sized from the new image with an eighth extra as room for keys found only in the old one.
    slot.reserve(now.symbols.size() + now.symbols.size() / 8);
    pairs.reserve(now.symbols.size() + now.symbols.size() / 8);
    auto add = [&](const Image &img, const Symbol &s, bool is_old) {
        // A fresh key takes the index of a new pair; an existing one returns the index already
        // stored.
        auto [it, fresh] = slot.try_emplace(Key(s.name, img.scope_of(s)),
                                            static_cast<uint32_t>(pairs.size()));
        if (fresh)
            pairs.emplace_back();
        SymbolPair &p = pairs[it->second];
        const Symbol *&first = is_old ? p.old : p.now;
        if (first == nullptr)
            first = &s;
        else
            (is_old ? p.more_old : p.more_now).push_back(&s);
    };
    for (const Symbol &s : old.symbols)
        add(old, s, true);
    for (const Symbol &s : now.symbols)
        add(now, s, false);
    return pairs;
}

// The row of a symbol before (`o`) and now (`n`), either missing; none when
// it kept its size, address and region.
std::optional<SymbolRow> symbol_row(const Image &old, const Symbol *o, const Image &now,
                                    const Symbol *n) {
    // Same size, address and region means no row.
    if (o && n && o->size == n->size && o->address == n->address &&
        now.region_of(*n) == old.region_of(*o))
        return std::nullopt;
    SymbolRow row{
        n ? n->name : o->name, n ? now.region_of(*n) : old.region_of(*o), Change::added, {}, {}};
    if (o)
        row.old = SymbolRow::Place{o->address, o->size, o->symbol};
    if (n)
        row.now = SymbolRow::Place{n->address, n->size, n->symbol};
    // A size change wins over a move: a symbol that both grew and moved is reported as grown.
    if (!o)
        row.change = Change::added;
    else if (!n)
        row.change = Change::removed;
    else if (n->size > o->size)
        row.change = Change::grown;
    else if (n->size < o->size)
        row.change = Change::shrunk;
    else if (n->address != o->address || now.region_of(*n) != old.region_of(*o))
        row.change = Change::moved;
    else
        return std::nullopt;
    return row;
}

// Largest changes first; equal ones by address, then name, so that the
// order does not depend on the hash table's.  Sorted through small keys:
// the rows themselves are large to move.
void sort_symbol_rows(std::vector<SymbolRow> &rows) {
    struct SortKey {
        uint64_t magnitude, address;
        uint32_t row;
    };
    std::vector<SortKey> keys;
    keys.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const SymbolRow &r = rows[i];
        // The address comes from the new side, or the old one for a removed symbol.
        keys.push_back({magnitude(r.size_change()), r.now ? r.now->address : r.old->address,
                        static_cast<uint32_t>(i)});
    }
    // Magnitude, then address, then name; rows are reached through their index so only the small
    // keys move while sorting.
    std::sort(keys.begin(), keys.end(), [&](const SortKey &a, const SortKey &b) {
        if (a.magnitude != b.magnitude)
            return a.magnitude > b.magnitude;
        if (a.address != b.address)
            return a.address < b.address;
        return rows[a.row].name < rows[b.row].name;
    });
    std::vector<SymbolRow> sorted;
    sorted.reserve(keys.size());
    // Each row is moved exactly once into its sorted place.
    for (const SortKey &k : keys)
        sorted.push_back(std::move(rows[k.row]));
    rows = std::move(sorted);
}

// Symbols whose size, address or region changed; namesakes in one scope pair
// in address order.
std::vector<SymbolRow> symbol_rows(const Image &old, const Image &now) {
    std::vector<SymbolRow> rows;
    auto by_address = [](const Symbol *a, const Symbol *b) { return a->address < b->address; };
    std::vector<const Symbol *> olds, nows;
    // Namesakes in one scope are sorted by address and paired by position: old ones at 100 and 200
    // with one new at 180 pair 100 with 180, and the one at 200 becomes removed.
    for (SymbolPair &p : pair_symbols(old, now)) {
        olds.clear();
        nows.clear();
        if (p.old)
            olds.push_back(p.old);
        if (p.now)
            nows.push_back(p.now);
        olds.insert(olds.end(), p.more_old.begin(), p.more_old.end());
        nows.insert(nows.end(), p.more_now.begin(), p.more_now.end());
        if (olds.size() > 1)
            std::stable_sort(olds.begin(), olds.end(), by_address);
        if (nows.size() > 1)
            std::stable_sort(nows.begin(), nows.end(), by_address);
        for (size_t i = 0; i < std::max(olds.size(), nows.size()); ++i)
            if (std::optional<SymbolRow> row = symbol_row(old, i < olds.size() ? olds[i] : nullptr,
                                                          now, i < nows.size() ? nows[i] : nullptr))
                rows.push_back(std::move(*row));
    }
    sort_symbol_rows(rows);
    return rows;
}

// Constants, by name (the first of namesakes, as a lookup by name finds).
std::vector<ConstantRow> constant_rows(const Image &old, const Image &now) {
    // Only the first constant of each name on each side is kept; later namesakes are ignored.
    std::map<std::string, ConstantRow> constants;
    for (const Constant &k : old.constants)
        if (!constants[k.name].old)
            constants[k.name].old = k;
    for (const Constant &k : now.constants)
        if (!constants[k.name].now)
            constants[k.name].now = k;
    std::vector<ConstantRow> rows;
    for (auto &[name, row] : constants) {
        row.name = name;
        // A constant is listed unless both sides have it and they compare equal.
        if (!(row.old && row.now && *row.old == *row.now))
            rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

// Regions are always compared; without an old image only `now` and the regions are set, and every
// other list stays empty.
Comparison compare(const Image *old, const Image &now) {
    Comparison c;
    c.now = side(now);
    c.regions = region_rows(old, now);
    if (!old)
        return c;
    c.old = side(*old);
    c.variant_differs = old->variant != now.variant;
    c.versions_differ = old->versions != now.versions;
    file_rows(*old, now, c);
    c.symbols = symbol_rows(*old, now);
    c.constants = constant_rows(*old, now);
    return c;
}

// Fills regions, files and symbols only; `stacks` stays empty and `stacks_worked_out` false, so
// stack rules give errors unless the caller sets them.
budget::Figures figures_of(const Image &img) {
    budget::Figures f;
    for (const Region &r : img.regions)
        f.regions.push_back({r.name, r.unit(), r.size, r.used, r.free, r.free_blocks,
                             r.largest_free, r.code, r.error});
    for (const FileUse &u : img.files)
        f.files.push_back({u.file, u.region, u.amount});
    for (const Symbol &s : img.symbols)
        f.symbols.push_back({s.name, img.region_of(s), s.size});
    return f;
}

} // namespace sextant::diff
