// Where the sources of an image are on this machine when they are not where
// its debugging information names them (an image built on a CI runner, a
// tree copied elsewhere): prefix maps that rename a name's start, and
// directories tried under the name's last components.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.h"

namespace sextant {

class SourcePaths {
  public:
    // `maps`: "OLD=NEW" each (OLD not empty); `dirs`: directories, tried in
    // order.  An Error names a map without '=' or with an empty OLD.
    Status set(const std::vector<std::string> &maps, const std::vector<std::string> &dirs);
    bool empty() const { return maps.empty() && dirs.empty(); }

    // The name as shown and opened first: NEW in place of the longest OLD
    // that starts it (OLD matches whole components: "/src" does not start
    // "/srcs/a.c"); else the name itself.  The pointer stays valid as long
    // as this object and `name` do.
    const char *shown(const char *name);
    // The paths to try for the shown name, in order: the name, then each
    // directory with the name's last components, the most first
    // (DIR/a/b/c.c, DIR/b/c.c, DIR/c.c for a/b/c.c or /a/b/c.c).
    std::vector<std::string> candidates(std::string_view shown_name) const;
    // The maps no name has matched so far, as given ("OLD=NEW").
    std::vector<std::string> unused() const;

  private:
    struct PrefixMap {
        std::string old_prefix, new_prefix, given;
        size_t order = 0; // on the command line
        bool used = false;
    };
    std::vector<PrefixMap> maps; // longest OLD first
    std::vector<std::string> dirs;
    // Each name seen and what it is shown as: the map's nodes never move,
    // so the pointers handed out stay valid.  Neighbouring lines of a
    // listing share a name, so the last one is remembered.
    std::unordered_map<std::string, std::string> mapped;
    const std::pair<const std::string, std::string> *last = nullptr;
};

class Diagnostics;
// Warns of each map that renamed no name, once the names have been shown.
void warn_unused_maps(const SourcePaths &paths, Diagnostics &diagnostics);

// The first of `open(path)` over the paths where `name` may be (the name
// alone without `paths`) that is not null.
template <typename Open>
auto open_found(const SourcePaths *paths, const std::string &name, Open &&open)
    -> decltype(open(name.c_str())) {
    if (!paths)
        return open(name.c_str());
    for (const std::string &candidate : paths->candidates(name))
        if (auto found = open(candidate.c_str()))
            return found;
    return nullptr;
}

} // namespace sextant
