#include "diff/figures_json.h"

#include <cstdint>
#include <utility>

namespace sdiff {

void put_region_kind(json::Object &o, const std::string &name, bool code, bool words) {
    o.emplace("name", json::String(name));
    o.emplace("kind", json::String(code ? "code" : "data"));
    o.emplace("unit", json::String(words ? "words" : "octets"));
}

void put_region_figures(json::Object &o, const Region *r) {
    const std::pair<const char *, uint64_t Region::*> figures[] = {
        {"size", &Region::size},
        {"used", &Region::used},
        {"free", &Region::free},
        {"free_blocks", &Region::free_blocks},
        {"largest_free", &Region::largest_free}};
    const bool measured = r && r->measured();
    for (const auto &[name, f] : figures)
        o.emplace(name, measured ? json::Element(json::Number(r->*f)) : json::Element(json::Null()));
}

json::Object json_of(const Region &r) {
    json::Object o;
    put_region_figures(o, &r);
    return o;
}

json::Element file_json(const std::string &file) {
    return file.empty() ? json::Element(json::Null()) : json::Element(json::String(file));
}

} // namespace sdiff
