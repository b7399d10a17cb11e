// sextant-history's commands and options, for its shell completion.
#pragma once

#include "companion/options.h"

namespace sdiff {

// Every command name, offered by shell completion.
inline constexpr const char *history_commands[] = {"record", "trend", "compare", "builds"};

// Each row gives a short letter (0 if none), the long name without dashes, the value's placeholder
// (empty for a flag), "file" where the value names a file, and the help line.
inline constexpr option_help history_options[] = {
    {0, "db", "DB", "file", "the database: a SQLite file or a PostgreSQL connection string"},
    {0, "build", "ID", "", "the build's identifier"},
    {0, "branch", "NAME", "", "the branch"},
    {0, "time", "ISO8601", "", "when the build was made"},
    {0, "symbols", "", "", "record every symbol too"},
    {0, "replace", "", "", "replace a build recorded before"},
    {0, "unmeasured", "", "", "record a build with unmeasured regions, marked so"},
    {0, "stack-annotations", "FILE", "file",
     "what the code does not tell about the stack, as sextant-stack --annotations (record)"},
    {0, "region", "R", "", "show this region (repeatable)"},
    {0, "file", "GLOB", "", "show the source files matching GLOB (repeatable)"},
    {0, "last", "N", "", "how many builds to show"},
    {0, "stack", "", "", "show each stack root's worst case too (trend)"},
    {0, "top", "N", "", "rows per table of compare"},
    {0, "json", "", "", "one JSON document"},
    {'h', "help", "", "", "this help"},
    {0, "version", "", "", "the program's version"},
};

} // namespace sdiff
