#include "diff/figures_json.h"

namespace sextant::diff {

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

json::Element file_json(const std::string &file) {
    return file.empty() ? json::Element(json::Null()) : json::Element(json::String(file));
}

} // namespace sextant::diff
