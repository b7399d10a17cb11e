// Prefix maps and source directories.
#include "map/support/source_paths.h"

#include <algorithm>

#include "base/diagnostics.h"

namespace sextant {

// Each map is split at its first '=', so NEW may itself hold '=': "a=b=c" gives OLD "a" and NEW
// "b=c". A map with no '=' or one that starts with '=' returns an error at once.
Status SourcePaths::set(const std::vector<std::string> &given_maps,
                        const std::vector<std::string> &given_dirs) {
    maps.clear();
    for (const std::string &m : given_maps) {
        const size_t eq = m.find('=');
        if (eq == std::string::npos || eq == 0)
            return Error::message("--source-prefix-map takes OLD=NEW with OLD not empty, not `" +
                                  m + "'");
        // The last field is the map's position among those given, taken before the sort, so that
        // unused() can report maps in command-line order.
        maps.push_back({m.substr(0, eq), m.substr(eq + 1), m, maps.size()});
    }
    // Longest OLD first; among equals, the first given wins.
    std::stable_sort(maps.begin(), maps.end(), [](const PrefixMap &a, const PrefixMap &b) {
        return a.old_prefix.size() > b.old_prefix.size();
    });
    dirs = given_dirs;
    // Names shown under the old maps are forgotten, and `last` points into `mapped`, so it is
    // reset along with it.
    mapped.clear();
    last = nullptr;
    return {};
}

const char *SourcePaths::shown(const char *name) {
    if (maps.empty())
        return name;
    // This compares the text, not the pointer: neighbouring listing lines that repeat a name skip
    // the hash lookup.
    if (last && last->first == name)
        return last->second.c_str();
    // A new entry starts as the name itself, which is what stays when no map matches.
    auto [it, fresh] = mapped.try_emplace(name, name);
    if (fresh) {
        const std::string_view n(name);
        for (PrefixMap &m : maps) {
            const std::string_view old = m.old_prefix;
            // OLD ends where a component of the name ends, or ends with '/'.
            if (n.substr(0, old.size()) != old ||
                !(n.size() == old.size() || n[old.size()] == '/' || old.back() == '/'))
                continue;
            m.used = true;
            it->second = m.new_prefix + std::string(n.substr(old.size()));
            break;
        }
    }
    last = &*it;
    return it->second.c_str();
}

std::vector<std::string> SourcePaths::candidates(std::string_view name) const {
    std::vector<std::string> out{std::string(name)};
    if (dirs.empty())
        return out;
    // The starts of the name's components, the first first.
    std::vector<size_t> starts;
    size_t i = 0;
    // This records where each component starts, skipping runs of '/'. For "/a/b/c.c" the starts
    // are 1, 3 and 5, so the tails are "a/b/c.c", "b/c.c" and "c.c".
    while (i < name.size()) {
        while (i < name.size() && name[i] == '/')
            ++i;
        if (i < name.size())
            starts.push_back(i);
        while (i < name.size() && name[i] != '/')
            ++i;
    }
    for (const std::string &d : dirs)
        for (size_t s : starts) {
            const std::string_view tail = name.substr(s);
            // A tail that is "." or "..", or that begins with a "../" component, is not joined to
            // a directory.
            if (tail == "." || tail == ".." || tail.substr(0, 3) == "../")
                continue;
            // A '/' is added only between a non-empty DIR and the tail. With an empty DIR the
            // candidate is the bare tail.
            out.push_back(d + (d.empty() || d.back() == '/' ? "" : "/") + std::string(tail));
        }
    return out;
}

std::vector<std::string> SourcePaths::unused() const {
    std::vector<const PrefixMap *> left;
    for (const PrefixMap &m : maps)
        if (!m.used)
            left.push_back(&m);
    // The maps are sorted by length, so this puts the remaining ones back in the order they were
    // given.
    std::sort(left.begin(), left.end(),
              [](const PrefixMap *a, const PrefixMap *b) { return a->order < b->order; });
    std::vector<std::string> out;
    for (const PrefixMap *m : left)
        out.push_back(m->given);
    return out;
}

void warn_unused_maps(const SourcePaths &paths, Diagnostics &diagnostics) {
    // A map that renamed nothing is most likely misspelt.
    for (const std::string &m : paths.unused())
        diagnostics.warningf("warning: --source-prefix-map %s renames no source file", m.c_str());
}

} // namespace sextant
