// The JSON of the comparison's figures, one writer per figure, written
// alike by sextant-diff, sextant-history and the report page: a region's kind
// and unit, its five figures, a file's name; a region, file, symbol and
// constant row of a comparison.  (The page's symbol and file rows are arrays
// of its own compact document, read by its script: another spelling of the
// same figures, kept on purpose.)
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "diff/compare.h"
#include "diff/image.h"
#include "json/elements.h"

namespace sextant::diff {

// A region's five figures by their JSON names, in the order they are written.
using RegionFigure = std::pair<const char *, uint64_t Region::*>;
extern const RegionFigure kRegionFigures[5];

// "name", "kind" ("code" or "data") and "unit" ("words" or "octets").
void put_region_kind(json::Object &o, const std::string &name, bool code, bool words);

// "size", "used", "free", "free_blocks" and "largest_free" of `r`, each null
// when there is no `r` or it has no figures.
void put_region_figures(json::Object &o, const Region *r);

// The five figures alone, as an object.
json::Object json_of(const Region &r);

// A source file's name; null for memory no source file claims.
json::Element file_json(const std::string &file);

// Rows of a comparison: a region's kind and each figure's old and new value
// (null on a side without figures, which says why under "error"); a file's
// amounts; a symbol's change and places; a constant's values.
json::Object json_of(const RegionRow &r);
json::Object json_of(const FileRow &f);
json::Object json_of(const SymbolRow &s);
json::Object json_of(const ConstantRow &k);

} // namespace sextant::diff
