// sextant-stack's options: its --help, its manual page and its shell
// completion are made from this table.
#pragma once

#include "companion/options.h"

namespace sstack {

inline constexpr sdiff::option_help stack_options[] = {
    {0, "json", "", "", "one JSON document on standard output"},
    {0, "annotations", "FILE", "file",
     "callees of indirect calls, recursion bounds, extra roots and interrupt nesting (YAML)"},
    {0, "root", "NAME", "", "also a root: the function NAME (may be repeated)"},
    {'h', "help", "", "", "this help"},
    {0, "version", "", "", "the program's version"},
};

} // namespace sstack
