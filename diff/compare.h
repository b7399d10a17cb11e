// The comparison of two images (or one, for a budget alone): what changed in
// regions, source files, symbols and constants, largest changes first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diff/budget.h"
#include "diff/image.h"

namespace sextant::diff {

struct RegionRow {
    std::string name;
    bool code = false;
    bool words = false;
    std::optional<Region> old, now; // absent where the region is not in that image

    const char *unit() const { return words ? "words" : "octets"; }
    int64_t used_change() const;
};

struct FileRow {
    std::string file, region;
    std::optional<uint64_t> old, now;
    int64_t change() const;
};

enum class Change { added, removed, grown, shrunk, moved };
const char *change_name(Change c);

struct SymbolRow {
    std::string name, region;
    Change change;
    struct Place {
        uint64_t address, size;
        uint32_t symbol; // the symbol's index in its image's table
    };
    std::optional<Place> old, now;
    int64_t size_change() const;
};

struct ConstantRow {
    std::string name;
    std::optional<Constant> old, now;
};

// One image's side of the comparison (a member of an archive, or the file).
struct Side {
    std::string file, variant;
    std::vector<std::string> versions;
};

struct Comparison {
    std::optional<Side> old;
    Side now;
    bool variant_differs = false, versions_differ = false;
    std::vector<RegionRow> regions;     // every region of either image
    std::vector<FileRow> files;         // changed rows only
    size_t unchanged_files = 0;
    std::vector<SymbolRow> symbols;     // changed symbols only
    std::vector<ConstantRow> constants; // changed, added or removed constants
};

// Compares `now` with `old` (null: a budget check of `now` alone, every
// table empty but the regions).
Comparison compare(const Image *old, const Image &now);

// The figures a budget is checked against.
budget::Figures figures_of(const Image &img);

} // namespace sextant::diff
