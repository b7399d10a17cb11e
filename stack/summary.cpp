/*
 * Reduces an analysed image to one plain record per root, and wraps reading the annotations,
 * walking the code and analysing it into single calls for one build or for a pair of builds.
 * Annotations are loaded before code errors are looked at, so an annotation error is reported
 * first. Each image is walked into an analysis, analysed with the annotations, and then read off
 * by root_depths. For a pair, identical code skips the walks whose answer cannot change.
 */
#include "stack/summary.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "stack/analysis.h"
#include "stack/annotations.h"
#include "stack/read.h"

namespace sextant::stack {

std::vector<RootDepth> root_depths(const Analysis &a) {
    std::unordered_map<std::string_view, unsigned> roots_named;
    for (const Root &r : a.roots)
        ++roots_named[a.functions[r.function].name];
    std::vector<RootDepth> out;
    out.reserve(a.roots.size());
    for (const Root &r : a.roots) {
        const Function &f = a.functions[r.function];
        RootDepth d{f.name, f.name, f.worst, a.words(f.worst), f.worst_known, {}};
        // A name shared by several roots gets its start address appended: two roots named isr at
        // 0x100 and 0x200 get keys isr@0x100 and isr@0x200, while a lone main keeps the key main.
        if (roots_named[f.name] > 1) {
            char at[16];
            std::snprintf(at, sizeof at, "@0x%x", static_cast<unsigned>(f.start));
            d.key += at;
        }
        // Builds the same text as the unknown column of the text table. An unknown figure with no
        // recorded cause falls back to "not known".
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

namespace {

Expected<Annotations> annotations_of(const std::string &path) {
    if (path.empty())
        return Annotations{};
    return load_annotations(path);
}

Expected<std::vector<RootDepth>> depths(Analysis a, const Annotations &notes) {
    // analyse runs on this function's own Analysis, and a failed status becomes the returned
    // error.
    if (Status s = analyse(a, notes, {}); !s)
        return s.error();
    return root_depths(a);
}

} // namespace

Expected<std::vector<RootDepth>> root_depths_of(Expected<Code> code,
                                                const std::string &annotations_path) {
    Expected<Annotations> notes = annotations_of(annotations_path);
    if (!notes)
        return notes.error();
    if (!code)
        return code.error();
    return depths(walk_code(std::move(*code)), *notes);
}

Expected<DepthPair> root_depths_of_pair(Expected<Code> old_code, Expected<Code> new_code,
                                        const std::string &annotations_path, bool need_new) {
    Expected<Annotations> notes = annotations_of(annotations_path);
    if (!notes)
        return notes.error();
    if (!old_code)
        return old_code.error();
    if (!new_code)
        return new_code.error();
    DepthPair pair;
    pair.same_code = old_code->same_as(*new_code);
    if (!pair.same_code) {
        Expected<std::vector<RootDepth>> old = depths(walk_code(std::move(*old_code)), *notes);
        if (!old)
            return old.error();
        pair.old = std::move(*old);
    }
    // With the same code the old side stays empty. The new side is walked only when it is asked
    // for, or when annotations must be checked against it.
    if (!pair.same_code || need_new || !annotations_path.empty()) {
        Expected<std::vector<RootDepth>> now = depths(walk_code(std::move(*new_code)), *notes);
        if (!now)
            return now.error();
        pair.now = std::move(*now);
    }
    return pair;
}

} // namespace sextant::stack
