// Strict reading of the companions' YAML files.
#include "companion/strict_yaml.h"

#include <algorithm>
#include <set>

namespace sextant::companion {

// yaml-cpp marks count from 0, so one is added to both line and column to give the 1-based
// Position that messages print; a node at the very start of the file comes out as 1:1.
Position position(const YAML::Node &n) {
    const YAML::Mark m = n.Mark();
    return {m.line + 1, m.column + 1};
}

std::string quoted(const std::string &s) {
    return "`" + s + "'";
}

// Walks the mapping once and refuses, in this order, a key that is not a scalar, a key outside
// `known` (tested only when `known` is not empty) and a key already seen, each reported at that
// key's own mark.
std::vector<std::pair<YAML::Node, YAML::Node>>
entries(const YAML::Node &map, const std::string &what, std::initializer_list<const char *> known) {
    if (!map.IsMap())
        throw Bad(map.Mark(), what + " must be a mapping");
    std::vector<std::pair<YAML::Node, YAML::Node>> out;
    std::set<std::string> seen;
    for (auto kv : map) {
        if (!kv.first.IsScalar())
            throw Bad(kv.first.Mark(), "a key of " + what + " must be a name");
        const std::string key = kv.first.Scalar();
        if (known.size() &&
            std::none_of(known.begin(), known.end(), [&](const char *k) { return key == k; })) {
            std::string list;
            for (const char *k : known)
                list += (list.empty() ? "" : ", ") + std::string(k);
            throw Bad(kv.first.Mark(),
                      "unknown key " + quoted(key) + " in " + what + " (known: " + list + ")");
        }
        // `seen` compares the key text exactly, so a repeat is caught only when its scalar is
        // spelt the same; the unknown-key test has already run.
        if (!seen.insert(key).second)
            throw Bad(kv.first.Mark(), "key " + quoted(key) + " given twice in " + what);
        out.emplace_back(kv.first, kv.second);
    }
    return out;
}

} // namespace sextant::companion
