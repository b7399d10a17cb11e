// sextant-report's options: its --help, its manual page and its shell
// completion are made from this table.
#pragma once

#include "companion/options.h"

namespace sdiff {

// Each row gives the short letter (0 for none), the long name (empty for none), the argument's
// name (empty when it takes none), "file", "dir" or nothing for what the argument names, and the
// help text. The help, manual page and completion are all made from these rows, so a new option
// needs a row here as well as handling in the program's option reader.
inline constexpr option_help report_options[] = {
    {'o', "", "FILE", "file",
     "where to write the page (default: IMAGE's name with .html, in the current directory; - "
     "for standard output)"},
    {0, "budget", "FILE", "file", "check a budget file (YAML, as sextant-diff reads it)"},
    {0, "stack-annotations", "FILE", "file",
     "what the code does not tell about the stack (as sextant-stack --annotations)"},
    {0, "disasm", "", "", "each function's listing with its source lines"},
    {0, "source-prefix-map", "OLD=NEW", "",
     "show and open a source file whose name starts with OLD as NEW (repeatable; the longest "
     "OLD wins)"},
    {0, "source-dir", "DIR", "dir",
     "also look for source files in DIR, under their names' last components (repeatable)"},
    {0, "history", "DB", "file",
     "a trend view of every build recorded in this sextant-history database (SQLite file or "
     "PostgreSQL connection string; empty: $SEXTANT_HISTORY_DB, else sextant-history.db)"},
    {0, "branch", "NAME", "", "the trend of this branch's builds only (with --history)"},
    {'h', "help", "", "", "this help"},
    {0, "version", "", "", "the program's version"},
};

} // namespace sdiff
