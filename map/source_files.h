// The process-wide cache of source files shown as context in disassembly
// listings (disasm -S).  Each file is read whole and its lines indexed once;
// entries are never removed, so every disasm command of a run (the members of
// an archive, a command named twice) shares them and their "last line shown"
// state.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct print_file_list {
    print_file_list *next = nullptr;
    std::string filename; // name recorded in the debugging information
    std::string modname;  // name used to open it
    std::string map;      // whole file contents
    size_t mapsize = 0;
    std::vector<size_t> linemap; // start of each indexed line
    unsigned maxline = 0;        // number of indexed lines
    unsigned last_line = 0;      // last line shown as context, 0 at first
    bool first = true;           // until the file has been used once

    // Line n (1 <= n <= maxline), cut before its first carriage return or
    // line feed.
    std::string_view line_text(unsigned n) const;
};

// Head of the list of cached files, newest first.
extern print_file_list *print_files;

// Reads modname whole and indexes its lines: a line ends at LF or CR, and the
// pairs LF CR and CR LF end it as one; a last line without an ending is not
// indexed.  The entry goes to the head of print_files.  Nothing (and no entry)
// when the file cannot be opened, is not a regular file, or cannot be read
// whole.
print_file_list *try_print_file_open(const char *origname, const char *modname);

// The cached file recorded under exactly this name, or nullptr.
print_file_list *find_print_file(std::string_view filename);
// The cached file, opened under its own name on first use; nullptr when it
// cannot be read (remembered, so an unreadable file is tried once per run).
print_file_list *lookup_print_file(const std::string &filename);

// Line starts of `text` by the rules above (exposed for tests).
std::vector<size_t> index_source_lines(std::string_view text);

// Forgets every cached file (tests only: a run never clears the cache).
void reset_print_files();
