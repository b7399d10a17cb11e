// The debug file: every writer replaces its contents, so the last writer of a
// run wins; notes (why a file was refused) are appended.  The driver names
// the file (the global debug_file option) and hands commands an opener.
#pragma once

#include <cstdio>
#include <string>

namespace sextant {

// Opens `path` for writing, replacing its contents; prints "warning: cannot
// open debug file ..." on standard error and returns nullptr when it cannot
// be opened.
FILE *open_debug_file(const std::string &path);

// Appends one line to the debug file at `path`; says nothing when it cannot
// be opened (the front end has warned about that already).
void append_debug_note(const std::string &path, const std::string &line);

} // namespace sextant
