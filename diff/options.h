// sextant-diff's options: the help, the manual page and the shell completion
// are made from this table.
#pragma once

// X(letter, long name, value name, value kind, help): letter 0 for none, long
// name "" for none, value name "" for a flag; the kind ("file", "number")
// says what completion offers for the value.
#define SEXTANT_DIFF_OPTION_TABLE(X)                                                               \
    X(0, "json", "", "", "one JSON document on standard output")                                  \
    X(0, "top", "N", "number", "rows per table (default 20, 0 for all)")                          \
    X(0, "budget", "FILE", "file", "check the new build against a budget file (YAML)")            \
    X('h', "help", "", "", "this help")                                                           \
    X(0, "version", "", "", "the program's version")
