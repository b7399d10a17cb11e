// sextant-diff's options: its --help, its manual page and its shell
// completion are made from this table.
#pragma once

#include "companion/options.h"

namespace sdiff {

inline constexpr option_help diff_options[] = {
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

} // namespace sdiff
