// The debug file: every writer replaces its contents, so the last writer of a
// run wins.
#pragma once

#include <cstdio>

// Opens the file named by the global debug_file option for writing, replacing
// its contents; prints "warning: cannot open debug file ..." on standard error
// and returns nullptr when it cannot be opened.
FILE *open_debug_file();
