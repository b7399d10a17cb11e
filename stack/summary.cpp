#include "stack/summary.h"

#include "stack/analysis.h"
#include "stack/annotations.h"
#include "stack/read.h"

namespace sstack {

std::vector<RootDepth> root_depths(const Analysis &a) {
    std::vector<RootDepth> out;
    out.reserve(a.roots.size());
    for (const Root &r : a.roots) {
        const Function &f = a.functions[r.function];
        RootDepth d{f.name, f.worst, a.words(f.worst), f.worst_known, {}};
        if (!f.worst_known && f.unknown_via != no_function) {
            const Function &via = a.functions[f.unknown_via];
            if (&via != &f)
                d.unknown = "via " + via.name + ": ";
            const std::vector<std::string> why = own_reasons(a, via);
            for (size_t i = 0; i < why.size(); ++i)
                d.unknown += (i ? "; " : "") + why[i];
        }
        if (!d.known && d.unknown.empty())
            d.unknown = "not known";
        out.push_back(std::move(d));
    }
    return out;
}

sextant::Expected<std::vector<RootDepth>> root_depths_of(const std::string &path,
                                                          const std::string &annotations_path) {
    Annotations notes;
    if (!annotations_path.empty()) {
        sextant::Expected<Annotations> loaded = load_annotations(annotations_path);
        if (!loaded)
            return loaded.error();
        notes = std::move(*loaded);
    }
    sextant::Expected<Analysis> image = read_image(path);
    if (!image)
        return image.error();
    if (sextant::Status s = analyse(*image, notes, {}); !s)
        return s.error();
    return root_depths(*image);
}

} // namespace sstack
