// Process entry of sextant.
#include <bfd.h>

#include <cstddef>
#include <new>

#include "map/support/bfd_diagnostics.h"
#include "map/support/errors.h"
#include "map/support/heap.h"
#include "map/cli/libmap.h"
#include "map/cli/mapinfo.h"

// Address space for the heap on huge pages: more than the largest listing
// needs (about 300 MB for a million lines with sources); untouched pages
// cost nothing.
constexpr std::size_t kHeapReserve = std::size_t{1} << 30;

int main(int argc, char **argv) {
    heap::prefer_huge_pages(kHeapReserve);
    bfd_init();
    install_bfd_diagnostics(argv[0]);
    bool rejected = false;
    int status = 0;
    try {
        MapInfo *info = map_parse_args(argv[0], argc - 1, argv + 1, &rejected);
        if (info) {
            status = map_dump(info);
            delete info;
        } else {
            map_dump_argv_help(argv[0]);
            // A command line whose option values do not convert is an error;
            // an empty one only asks for the help.
            status = rejected ? 1 : 0;
        }
    } catch (const std::bad_alloc &) {
        // A file too large for the memory at hand ends with a message, not
        // with an abort.
        Errors::fatal("out of memory");
    }
    return status;
}
