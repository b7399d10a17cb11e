// The debug file: every writer replaces its contents, so the last writer of a
// run wins; notes (why a file was refused) are appended.
#pragma once

#include <cstdio>
#include <string>

// Opens the file named by the global debug_file option for writing, replacing
// its contents; prints "warning: cannot open debug file ..." on standard error
// and returns nullptr when it cannot be opened.
FILE *open_debug_file();

// Appends one line to the debug file; says nothing when it cannot be opened
// (the front end has warned about that already).
void append_debug_note(const std::string &line);
