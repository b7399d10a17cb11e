// Process entry of sextant: the one place that turns an Error into an exit
// status.
#include <bfd.h>

#include <cstddef>
#include <memory>
#include <new>

#include "map/cli/libmap.h"
#include "map/cli/mapinfo.h"
#include "image/bfd_diagnostics.h"
#include "map/cli/errors.h"
#include "base/heap.h"

namespace sextant {

// Address space for the heap on huge pages: more than the largest listing
// needs (about 300 MB for a million lines with sources); untouched pages
// cost nothing.
constexpr std::size_t kHeapReserve = std::size_t{1} << 30;

int main(int argc, char **argv) {
    heap::prefer_huge_pages(kHeapReserve);
    bfd_init();
    install_bfd_diagnostics(argv[0]);
    bool rejected = false;
    try {
        Expected<std::unique_ptr<MapInfo>> info =
            map_parse_args(argv[0], argc - 1, argv + 1, &rejected);
        if (!info) {
            errors::report(info.error());
            return 1;
        }
        if (*info)
            return map_dump(info->get());
        map_dump_argv_help(argv[0]);
        // A command line whose option values do not convert is an error;
        // an empty one only asks for the help.
        return rejected ? 1 : 0;
    } catch (const std::bad_alloc &) {
        // A file too large for the memory at hand ends with a message, not
        // with an abort.
        errors::report(Error::message("out of memory"));
        return 1;
    }
}

} // namespace sextant

int main(int argc, char **argv) {
    return sextant::main(argc, argv);
}
