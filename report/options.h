// sextant-report's options: the help, the manual page and the shell
// completion are made from this table (columns as in diff/options.h).
#pragma once

#define SEXTANT_REPORT_OPTION_TABLE(X)                                                             \
    X('o', "", "FILE", "file",                                                                    \
      "where to write the page (default: IMAGE's name with .html, in the current directory; "    \
      "- for standard output)")                                                                    \
    X(0, "budget", "FILE", "file", "check a budget file (YAML, as sextant-diff reads it)")        \
    X('h', "help", "", "", "this help")                                                           \
    X(0, "version", "", "", "the program's version")
