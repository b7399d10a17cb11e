/*
 * Writes a comparison's figures as JSON objects. A region's kind and unit come from
 * put_region_kind, and its five figures are read through the member-pointer table kRegionFigures.
 * Each row type gets one object. The row writers always key the two sides "old" and "new", writing
 * null for an absent side or, for regions, an unmeasured one. Readers thus see one shape whatever
 * a row holds.
 */
#include "diff/figures_json.h"

#include <optional>

namespace sextant::diff {

// This order is the order the figures appear in every object written. Each entry pairs a JSON key
// with the Region member that r->*f reads.
const RegionFigure kRegionFigures[5] = {{"size", &Region::size},
                                        {"used", &Region::used},
                                        {"free", &Region::free},
                                        {"free_blocks", &Region::free_blocks},
                                        {"largest_free", &Region::largest_free}};

void put_region_kind(json::Object &o, const std::string &name, bool code, bool words) {
    o.emplace("name", json::String(name));
    o.emplace("kind", json::String(code ? "code" : "data"));
    o.emplace("unit", json::String(words ? "words" : "octets"));
}

void put_region_figures(json::Object &o, const Region *r) {
    // An unmeasured region's figures are all 0, so they go out as null rather than as zeros that
    // would read as real measurements.
    const bool measured = r && r->measured();
    for (const auto &[name, f] : kRegionFigures)
        o.emplace(name,
                  measured ? json::Element(json::Number(r->*f)) : json::Element(json::Null()));
}

json::Object json_of(const Region &r) {
    json::Object o;
    put_region_figures(o, &r);
    return o;
}

// An empty name stands for memory no source file claims, so it is written as null rather than "".
json::Element file_json(const std::string &file) {
    return file.empty() ? json::Element(json::Null()) : json::Element(json::String(file));
}

} // namespace sextant::diff

namespace sextant::diff {
namespace {

json::Element number_or_null(std::optional<uint64_t> v) {
    return v ? json::Element(json::Number(*v)) : json::Element(json::Null());
}

// A side's figure, where that side was measured.
std::optional<uint64_t> measured_figure(const std::optional<Region> &r, uint64_t Region::*f) {
    // An absent side and an unmeasured side both yield nullopt, so both become null in the row.
    return r && r->measured() ? std::optional<uint64_t>((*r).*f) : std::nullopt;
}

json::Element constant_value(const std::optional<Constant> &k) {
    if (!k)
        return json::Null();
    // Only the member that `fractional` selects is written: the double for a fraction, the exact
    // int64 otherwise.
    return k->fractional ? json::Element(json::Number(k->fraction))
                         : json::Element(json::Number(k->integer));
}

} // namespace

json::Object json_of(const RegionRow &r) {
    json::Object e;
    put_region_kind(e, r.name, r.code, r.words);
    for (const auto &[name, f] : kRegionFigures) {
        json::Object pair;
        pair.emplace("old", number_or_null(measured_figure(r.old, f)));
        pair.emplace("new", number_or_null(measured_figure(r.now, f)));
        e.emplace(name, std::move(pair));
    }
    // "error" appears only when a present side lacks figures. A side that is absent or measured
    // gets null there. For example, a measured old side and a new side with "no figures" give
    // {"old": null, "new": "no figures"}.
    if ((r.old && !r.old->measured()) || (r.now && !r.now->measured())) {
        json::Object why;
        for (const auto &[name, side] : {std::pair{"old", &r.old}, std::pair{"new", &r.now}})
            why.emplace(name, *side && !(*side)->measured()
                                  ? json::Element(json::String((*side)->error))
                                  : json::Element(json::Null()));
        e.emplace("error", std::move(why));
    }
    return e;
}

json::Object json_of(const FileRow &f) {
    json::Object e;
    e.emplace("file", file_json(f.file));
    e.emplace("region", json::String(f.region));
    e.emplace("old", number_or_null(f.old));
    e.emplace("new", number_or_null(f.now));
    return e;
}

json::Object json_of(const SymbolRow &s) {
    json::Object e;
    e.emplace("name", json::String(s.name));
    e.emplace("change", json::String(change_name(s.change)));
    e.emplace("region", json::String(s.region));
    // Only address and size are written per side; the symbol-table index is left out.
    for (const auto &[name, place] : {std::pair{"old", &s.old}, std::pair{"new", &s.now}}) {
        if (!*place) {
            e.emplace(name, json::Null());
            continue;
        }
        json::Object p;
        p.emplace("address", json::Number((*place)->address));
        p.emplace("size", json::Number((*place)->size));
        e.emplace(name, std::move(p));
    }
    return e;
}

json::Object json_of(const ConstantRow &k) {
    json::Object e;
    e.emplace("name", json::String(k.name));
    e.emplace("old", constant_value(k.old));
    e.emplace("new", constant_value(k.now));
    return e;
}

} // namespace sextant::diff
