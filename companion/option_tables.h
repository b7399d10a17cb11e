// The companions' option tables: each program's --help, its manual page and
// its shell completion are made from its table (tools/docgen.cpp).
#pragma once

#include <iterator>

#include "companion/options.h"

namespace sextant::companion {

// sextant-diff
inline constexpr OptionHelp diff_options[] = {
    {0, "json", "", "", "one JSON document on standard output (--format json)"},
    {0, "format", "FORMAT", "text|json|markdown",
     "text (default), json, or markdown: one compact document for a pull-request comment"},
    {0, "junit", "FILE", "file",
     "also write the budget's rules as test cases of a JUnit XML file (needs --budget)"},
    {0, "top", "N", "number", "rows per table (default 20, 0 for all)"},
    {0, "budget", "FILE", "file", "check the new build against a budget file (YAML)"},
    {0, "stack-annotations", "FILE", "file",
     "what the code does not tell about the stack (as sextant-stack --annotations)"},
    {'h', "help", "", "", "this help"},
    {0, "version", "", "", "the program's version"},
};

// sextant-report
inline constexpr OptionHelp report_options[] = {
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

// sextant-stack
inline constexpr OptionHelp stack_options[] = {
    {0, "json", "", "", "one JSON document on standard output"},
    {0, "annotations", "FILE", "file",
     "callees of indirect calls, recursion bounds, extra roots and interrupt nesting (YAML)"},
    {0, "root", "NAME", "", "also a root: the function NAME (may be repeated)"},
    {'h', "help", "", "", "this help"},
    {0, "version", "", "", "the program's version"},
};

// sextant-history: its commands, and the options of them all
inline constexpr const char *history_commands[] = {"record", "trend", "compare", "builds"};

// These rows are shared by every history command. history_command_options refers to them by name,
// so renaming a row here means renaming it in those strings as well. A row whose value column is
// non-empty (db, build, branch, time, stack-annotations, region, file, last, top) makes
// read_arguments take the next argument as its value. The others (symbols, replace, unmeasured,
// stack, json) are flags. Only help has a letter. The widest left column among these rows sets the
// help column of every row in option_help_text.
inline constexpr OptionHelp history_options[] = {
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

// The rows of history_options each command takes, by name, in the order of
// history_commands; --help and --version stand before a command only.
inline constexpr const char *history_command_options[] = {
    "db build branch time symbols replace unmeasured stack-annotations", // record
    "db branch region file last stack json",                             // trend
    "db top json",                                                       // compare
    "db branch json",                                                    // builds
};
// This checks only that the two arrays have the same count, not that their orders match or that
// each listed name exists in history_options. For example, adding "prune" to history_commands
// alone makes five against four and stops the build. A new command therefore needs its option
// string at the same position in history_command_options.
static_assert(std::size(history_command_options) == std::size(history_commands));

} // namespace sextant::companion
