// Memoised nearest-line lookups for the symbol list and the memory report.
#include "map/source_lookup.h"

bool SourceLookup::find(asection *sec, bfd_vma offset, Common::source_location &loc) {
    auto [it, fresh] = cache.try_emplace(key{sec, offset});
    answer &a = it->second;
    if (fresh) {
        const char *file = nullptr;
        const char *function = nullptr;
        unsigned int line = 0;
        a.found = sec != nullptr && bfd_find_nearest_line(abfd, sec, syms, offset, &file, &function, &line);
        if (a.found) {
            a.loc.unknown = false;
            if (file != nullptr) {
                a.loc.filename = Common::canonise_abspath(file);
                // A function name without its file says little; keep both or neither.
                if (function != nullptr)
                    a.loc.functionname = function;
            }
            a.loc.line = line;
        }
    }
    if (a.found)
        loc = a.loc;
    return a.found;
}
